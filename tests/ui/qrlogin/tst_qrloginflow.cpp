// The QR login rules that need no screen: addresses, the redirect, the
// exchange body, refusal texts, certificate trust and the engine's loader.

#include "QrFixture.h"

#include "core/api/HttpResponse.h"
#include "support/FakeUiPort.h"
#include "ui/screens/qrlogin/QrLoginFlow.h"
#include "ui/screens/qrlogin/QrWebLoader.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>

using namespace corvanet;
using namespace corvanet::test;

// Most rules are static functions of QrLoginFlow and are called directly; the two tests that need
// a client context build a QrFixture with its local HTTPS server. Each test makes its own state,
// so their order does not matter.
class TestQrLoginFlow : public QObject {
    Q_OBJECT

private slots:
    void redirectAndHostRules_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("redirect");
        QTest::newRow("exact host") << "https://localhost:8443/cb?code=1" << "localhost" << true;
        QTest::newRow("sub-domain") << "https://sso.corp.example/cb" << "corp.example" << true;
        QTest::newRow("substring anywhere in the host") << "https://mycorp.example.net/" << "corp.example" << true;
        QTest::newRow("domain only in the path") << "https://127.0.0.1/corp.example?code=1" << "corp.example" << false;
        QTest::newRow("domain only in the query") << "https://127.0.0.1/?r=localhost" << "localhost" << false;
        QTest::newRow("other host") << "https://127.0.0.1:8443/login" << "localhost" << false;
    }
    void redirectAndHostRules()
    {
        QFETCH(QString, address);
        QFETCH(QString, domain);
        QFETCH(bool, redirect);
        QCOMPARE(QrLoginFlow::isRedirect(QUrl(address), domain), redirect);
    }

    void qrPageHost()
    {
        // Hosts are compared, not whole addresses: /wwlogin/sso/login and /other on
        // login.work.example belong together, and a script from cdn.example does not.
        const QString qr = QStringLiteral("https://login.work.example/wwlogin/sso/login?appid=1");
        QVERIFY(QrLoginFlow::isQrPageHost(qr, QUrl(QStringLiteral("https://login.work.example/other"))));
        QVERIFY(!QrLoginFlow::isQrPageHost(qr, QUrl(QStringLiteral("https://cdn.example/x.js"))));
    }

    void codeOfTheRedirect_data()
    {
        // A missing code and an empty one both give an empty string, so callers need a single
        // test. The encoded row asks for full decoding: %2B becomes a plus sign and %20 a space,
        // giving "a+b c".
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("code");
        QTest::newRow("plain") << "https://h/cb?code=abc&state=1" << "abc";
        QTest::newRow("percent-encoded") << "https://h/cb?state=1&code=a%2Bb%20c" << "a+b c";
        QTest::newRow("missing") << "https://h/cb?state=1" << "";
        QTest::newRow("empty") << "https://h/cb?code=&state=1" << "";
        QTest::newRow("only in the fragment") << "https://h/cb#code=abc" << "";
    }
    void codeOfTheRedirect()
    {
        QFETCH(QString, address);
        QFETCH(QString, code);
        QCOMPARE(QrLoginFlow::codeOf(QUrl(address)), code);
    }

    void dataFolder()
    {
        QTemporaryDir dir;
        // The flag decides whether the paths offer a user profile. With one, the data folder lies
        // below /Profile; without, it falls back to /AppData, and the rest of the path stays the
        // same.
        TempSystemPaths withProfile(dir.path(), true);
        TempSystemPaths without(dir.path(), false);
        QCOMPARE(QrLoginFlow::webDataFolder(withProfile), dir.path() + QStringLiteral("/Profile/CorvanetData/webview"));
        QCOMPARE(QrLoginFlow::webDataFolder(without), dir.path() + QStringLiteral("/AppData/CorvanetData/webview"));
    }

    void refusalTexts()
    {
        FakeUiPort ui;
        // The status is 200 in each case: a refusal is told by the body's "code", not by HTTP.
        auto response = [](const Json &body) {
            HttpResponse r;
            r.status = 200;
            r.body = body;
            return r;
        };
        // A "msg" that is not a text counts as none.
        QCOMPARE(QrLoginFlow::refusalText(ui, response({{"code", 7}, {"msg", 12}})), QStringLiteral("未知错误"));
        QCOMPARE(QrLoginFlow::refusalText(ui, response({{"code", 7}})), QStringLiteral("未知错误"));
        // A code with a text of its own wins over the server's "msg", so "ignored" must not
        // appear.
        QCOMPARE(QrLoginFlow::refusalText(ui, response({{"code", 800301}, {"msg", "ignored"}})),
                 QStringLiteral("组织不存在"));
        ui.chinese = false;
        QCOMPARE(QrLoginFlow::noConfigText(ui), QStringLiteral("No relevant configuration found"));
    }

    // Trust beyond the engine's: only a chain that verifies completely under
    // one of the extra CAs, for the host it was shown for.
    void certificateTrust()
    {
        // Each server brings its own CA. The second one's certificate is therefore well formed and
        // names the same hosts, but is issued by a CA outside the extra list.
        TestHttpsServer ours;
        TestHttpsServer theirs;
        QVERIFY(ours.start());
        QVERIFY(theirs.start());
        // value(0) gives a null certificate for an empty list, so a PEM that could not be read
        // shows up in the isNull() check and does not end in an out-of-range access.
        const QSslCertificate leaf = QSslCertificate::fromData(ours.serverCertificatePem()).value(0);
        const QSslCertificate strangerLeaf = QSslCertificate::fromData(theirs.serverCertificatePem()).value(0);
        QVERIFY(!leaf.isNull());
        const QList<QSslCertificate> extra{ours.caCertificate()};

        // The issuer need not be sent along: the leaf alone verifies, because the extra list
        // supplies the CA. An unrelated CA earlier in that list, as in the third check, is no
        // obstacle.
        QVERIFY(QrLoginFlow::trustsChain({leaf}, QStringLiteral("127.0.0.1"), extra));
        QVERIFY(QrLoginFlow::trustsChain({leaf, ours.caCertificate()}, QStringLiteral("localhost"), extra));
        QVERIFY(QrLoginFlow::trustsChain({leaf}, QStringLiteral("127.0.0.1"), {theirs.caCertificate(), ours.caCertificate()}));
        // Wrong host, other CA, the other CA sent along, no extra CA, nothing at all.
        QVERIFY(!QrLoginFlow::trustsChain({leaf}, QStringLiteral("127.0.0.2"), extra));
        QVERIFY(!QrLoginFlow::trustsChain({strangerLeaf}, QStringLiteral("127.0.0.1"), extra));
        QVERIFY(!QrLoginFlow::trustsChain({strangerLeaf, theirs.caCertificate()}, QStringLiteral("127.0.0.1"), extra));
        QVERIFY(!QrLoginFlow::trustsChain({leaf}, QStringLiteral("127.0.0.1"), {}));
        QVERIFY(!QrLoginFlow::trustsChain({}, QStringLiteral("127.0.0.1"), extra));
        // The CA presenting itself as the server is not a server of it.
        QVERIFY(!QrLoginFlow::trustsChain({ours.caCertificate()}, QStringLiteral("127.0.0.1"), extra));
    }

    void extraCasAreThoseOfTheBackendClient()
    {
        QrFixture f;
        const auto extra = QrLoginFlow::extraCaCertificates(f.ctx->httpClient());
        // Comparing whole lists also rules out further CAs beside the fixture's own.
        QCOMPARE(extra, QList<QSslCertificate>{f.server.caCertificate()});
    }

    void keyAnswerMembers()
    {
        QrFixture f;
        // The answer lacks the redirect domain and has a number as receipt. Both must read as
        // empty strings and must not make the whole answer fail.
        f.server.reply("GET", qrpaths::key, QrFixture::ok(Json{{"qrContent", "https://q/x"}, {"receipt", 5}}));
        QrLoginFlow flow(f.ctx->api(), f.ctx->config(), f.ctx->userInfo(), f.ctx->organizeList(), f.ctx->ui(),
                         f.ctx->logger());
        // waitFor runs an event loop until the coroutine ends, so the request and its answer can
        // proceed while this line blocks.
        const auto key = QCoro::waitFor(flow.requestKey(QStringLiteral("org-1")));
        QVERIFY(key.has_value());
        QCOMPARE(key->qrContent, QStringLiteral("https://q/x"));
        QCOMPARE(key->redirectDomain, QString());
        QCOMPARE(key->receipt, QString());

        // The new reply takes the place of the first one for the same path. A refusal gives an
        // empty optional, not a key with empty members.
        f.server.reply("GET", qrpaths::key, QrFixture::refuse(800301));
        QVERIFY(!QCoro::waitFor(flow.requestKey(QStringLiteral("org-1"))).has_value());
    }

    void sandboxOnlyOffForRoot()
    {
        QTemporaryDir dir;
        TempSystemPaths paths(dir.path());
        AppLogger logger(paths);
        QStringList lines;
        logger.setConsoleSink([&lines](const QString &line) { lines << line; });
        // The variable belongs to the whole process, so its former value is kept and put back at
        // the end. It is unset first, because a value from outside would spoil the checks of the
        // non-root case.
        const QByteArray before = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");

        // Whether the user is root is passed in as a flag, which lets both branches run under any
        // account.
        QVERIFY(!qrweb::applySandboxPolicy(logger, false));
        QVERIFY(!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
        QVERIFY(lines.isEmpty());

        QVERIFY(qrweb::applySandboxPolicy(logger, true));
        QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
        QVERIFY(qrweb::applySandboxPolicy(logger, true));
        QCOMPARE(lines.size(), 1); // said once
        QVERIFY(lines[0].contains(QStringLiteral("沙箱")));

        // A null array means the variable was not set, which differs from set but empty; each
        // state is restored as it was.
        if (before.isNull())
            qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        else
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", before);
    }

    void loaderReportsWhatIsMissing()
    {
        QTemporaryDir dir;
        TempSystemPaths paths(dir.path());
        AppLogger logger(paths);
        QStringList lines;
        logger.setConsoleSink([&lines](const QString &line) { lines << line; });

        // The folder is empty, so the load fails on the absent file. The error has to name the
        // folder, to tell the user where the plugin was sought.
        const auto missing = qrweb::loadRuntime(dir.path(), logger);
        QVERIFY(!missing.runtime);
        QVERIFY(missing.error.contains(dir.path()));

        // A file that is no plugin at all.
        QFile junk(qrweb::pluginFile(dir.path()));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a library");
        junk.close();
        const auto broken = qrweb::loadRuntime(dir.path(), logger);
        QVERIFY(!broken.runtime);
        QVERIFY(!broken.error.isEmpty());
        // Two failed loads, one line each: the missing file and the broken one are both logged
        // under the same wording.
        QCOMPARE(lines.filter(QStringLiteral("网页视图组件不可用")).size(), 2);
        QCOMPARE(qrweb::pluginDir(paths), paths.applicationDir() + QStringLiteral("/plugins"));
    }
};

CORVANET_TEST_MAIN(TestQrLoginFlow)
#include "tst_qrloginflow.moc"

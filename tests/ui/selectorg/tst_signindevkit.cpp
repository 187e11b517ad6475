// Every sign-in path of the seed against the devkit backend, driven through
// the real screens by objectName from the entry screen to the connect route:
// password, several companies with a tenant code, a code by e-mail and by SMS,
// a one-time password, and the messenger path up to the QR login.
// With CORVANET_SHOTS_DIR set, each screen on the way is saved as a PNG.

#include "ui/quick/SignInFixture.h"

#include "core/signin/OrganizeList.h"
#include "core/signin/SendCodeCooldown.h"
#include "core/storage/UserInfo.h"
#include "ui/screens/entry/EnterScreen.h"
#include "ui/screens/quick/QuickScreen.h"
#include "ui/screens/selectorg/OtpInputModal.h"
#include "ui/screens/selectorg/SelectOrgScreen.h"
#include "ui/screens/tenantcode/TenantCodeScreen.h"
#include "ui/shell/MyAlertDialog.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#ifndef CORVANET_DEVSERVER_PATH
// When the build passes no path, this fallback keeps start() compiling, and the macro defined
// beside it makes initTestCase() skip before the path is used.
#define CORVANET_DEVSERVER_PATH ""
#define CORVANET_NO_DEVSERVER
#endif

using namespace corvanet;
using namespace corvanet::test;

namespace {

// One devserver with the default seed in a temporary data folder.
class Devserver {
public:
    // The process has to be gone before m_dir is destroyed, because that deletes the data folder
    // it works in. kill() returns at once, so a wait of up to 5 seconds follows it.
    ~Devserver()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    // Returns true once the process has written a ready.json that parses to a non-empty object.
    // The API host, the CA file and the outbox path come from that object, so a successful start
    // has to precede their use.
    bool start()
    {
        m_proc.setProgram(QStringLiteral(CORVANET_DEVSERVER_PATH));
        m_proc.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), m_dir.path()});
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start();
        const QString readyPath = m_dir.filePath(QStringLiteral("ready.json"));
        // qWaitFor keeps the event loop running, which lets QProcess notice its state changes. A
        // process that fails to start or exits early ends the wait at once instead of using up the
        // 30 seconds; the open() below then fails if no file was written.
        if (!QTest::qWaitFor([&] { return QFile::exists(readyPath) || m_proc.state() == QProcess::NotRunning; }, 30000))
            return false;
        QFile f(readyPath);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        ready = QJsonDocument::fromJson(f.readAll()).object();
        return !ready.isEmpty();
    }
    // The last verification code sent to `receiver`.
    QString lastCodeFor(const QString &receiver) const
    {
        // Read afresh on each call, since the other process may have added messages. The file
        // holds one JSON object a line, and a later match overwrites an earlier one, so the newest
        // code wins. An empty result means no file or no message yet; signIn() polls on that.
        QFile f(ready.value(QStringLiteral("outbox")).toString());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QString code;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QStringLiteral("to")).toString() == receiver)
                code = o.value(QStringLiteral("code")).toString();
        }
        return code;
    }

    QJsonObject ready;

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
};

struct Path {
    QString language;
    QString method; // "pwd", "code", "qr"
    QString account;
    QString secret;     // password; "" for a code
    QString tenantCode; // "" when the account has one company
    int orgRow = 0;
    QString otp;     // "" without a second factor
    QString channel; // QR path
};

} // namespace

class SignInDevkitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void signIn_data();
    void signIn();

private:
    // One server serves all rows, so the messages in its outbox carry over from row to row. The
    // pointer stays null when initTestCase() skips, and Qt Test then runs none of the rows.
    std::unique_ptr<Devserver> m_server;
    // Counts on across rows, so the saved pictures sort in the order they were taken.
    int m_shot = 0;
};

void SignInDevkitTest::initTestCase()
{
#ifdef CORVANET_NO_DEVSERVER
    QSKIP("the devkit backend is not part of this build");
#endif
    m_server = std::make_unique<Devserver>();
    QVERIFY(m_server->start());
}

// The values of a row follow the order of the columns, and QFETCH finds each by its name. An empty
// tenantCode or otp means that signIn() does not expect that step. The messenger rows leave
// account, secret and vpnUser empty because their path returns before these are used.
void SignInDevkitTest::signIn_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("tenantCode");
    QTest::addColumn<int>("orgRow");
    QTest::addColumn<QString>("otp");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("vpnUser");

    QTest::newRow("password zh") << "zh" << "pwd" << "alice" << "alice123" << "" << 0 << "" << "" << "alice.vpn";
    QTest::newRow("several companies en") << "en" << "pwd" << "bob" << "bob12345" << "nordlicht" << 1 << "" << ""
                                          << "bob.vpn";
    QTest::newRow("several companies zh") << "zh" << "pwd" << "bob" << "bob12345" << "corva" << 0 << "" << ""
                                          << "bob.vpn";
    QTest::newRow("code by e-mail zh") << "zh" << "code" << "dave@corvanet.test" << "" << "" << 0 << "" << ""
                                       << "dave.vpn";
    QTest::newRow("code by SMS en") << "en" << "code" << "13800138001" << "" << "" << 0 << "" << "" << "carol.vpn";
    // The otp must differ from the 111111 that signIn() types first as the wrong code.
    QTest::newRow("one-time password zh") << "zh" << "pwd" << "olga" << "olga1234" << "" << 0 << "246810" << ""
                                          << "olga.vpn";
    QTest::newRow("one-time password en") << "en" << "pwd" << "olga" << "olga1234" << "" << 0 << "246810" << ""
                                          << "olga.vpn";
    QTest::newRow("messenger en") << "en" << "qr" << "" << "" << "chatco" << 0 << "" << "FEISHU" << "";
    QTest::newRow("messenger zh") << "zh" << "qr" << "" << "" << "chatco" << 0 << "" << "WX_PROVIDER" << "";
}

void SignInDevkitTest::signIn()
{
    QFETCH(QString, language);
    QFETCH(QString, method);
    QFETCH(QString, account);
    QFETCH(QString, secret);
    QFETCH(QString, tenantCode);
    QFETCH(int, orgRow);
    QFETCH(QString, otp);
    QFETCH(QString, channel);
    QFETCH(QString, vpnUser);

    SignInFixture::Options options;
    options.systemLocale = language == QStringLiteral("zh") ? QStringLiteral("zh_CN") : QStringLiteral("en_US");
    SignInFixture f(options);
    f.clock->setMs(QDateTime::currentMSecsSinceEpoch());
    f.ctx->httpClient().setExtraCaFiles({m_server->ready.value(QStringLiteral("caCertificate")).toString()});
    f.ctx->httpClient().setDefaultHost(m_server->ready.value(QStringLiteral("apiHost")).toString());
    f.nav().registerScreen<EnterScreen>(QStringLiteral("EnterScreen"));
    f.nav().registerScreen<QuickScreen>(QStringLiteral("QuickScreen"));
    f.nav().registerScreen<TenantCodeScreen>(QStringLiteral("TenantCodeScreen"));
    f.nav().registerScreen<SelectOrgScreen>(QStringLiteral("SelectOrgScreen"));
    f.recordRoute(QStringLiteral("ConnectScreen"));
    f.recordRoute(QStringLiteral("ThirdPartyLoginScreen"));
    f.root->setFixedSize(400, 700);
    QVERIFY(f.open<EnterScreen>(QStringLiteral("EnterScreen")));

    const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    // The transition and the settling run even when no folder is set, so the steps after a shot
    // find the same screen state with and without pictures.
    const auto shoot = [&](const QString &step) {
        f.nav().finishTransition();
        SignInFixture::settle();
        const QString dir = qEnvironmentVariable("CORVANET_SHOTS_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        // The number goes up just for saved pictures; the first one of a full run is
        // 01_password_zh_enter.png. Row and step go in through one arg() call, so a percent sign
        // in a row's name would not be taken for a placeholder.
        const QString name = QStringLiteral("%1_%2_%3.png").arg(++m_shot, 2, 10, QLatin1Char('0')).arg(row, step);
        QVERIFY(f.root->grab().save(QDir(dir).filePath(name)));
    };
    const auto find = [&](const QString &name) -> QWidget * {
        QWidget *w = f.root->findChild<QWidget *>(name);
        if (!w)
            qWarning("no widget %s on %s", qPrintable(name), qPrintable(f.nav().currentRouteName()));
        return w;
    };
    // A QVERIFY in these helpers returns from the helper alone: the test is marked as failed, but
    // signIn() goes on to its next step.
    const auto click = [&](const QString &name) {
        QWidget *w = find(name);
        QVERIFY(w);
        QTest::mouseClick(w, Qt::LeftButton);
        f.nav().finishTransition();
    };
    const auto fill = [&](const QString &name, const QString &text) {
        auto *edit = qobject_cast<QLineEdit *>(find(name));
        QVERIFY(edit);
        // Clearing matters for otpField, which still holds the wrong code when it is filled a
        // second time. Typing key by key sends the text through the field's own input handling,
        // unlike setText().
        edit->clear();
        QTest::keyClicks(edit, text);
    };
    const auto waitFor = [&](const QString &route) {
        QTRY_COMPARE_WITH_TIMEOUT(f.nav().currentRouteName(), route, 15000);
        f.nav().finishTransition();
        // The screen's first frame (and its opening step) before any typing.
        SignInFixture::settle();
    };

    shoot(QStringLiteral("enter"));
    click(QStringLiteral("enterStartButton"));
    waitFor(QStringLiteral("QuickScreen"));

    if (method == QStringLiteral("qr")) {
        click(QStringLiteral("quickTabQr"));
        shoot(QStringLiteral("quick_qr"));
        click(QStringLiteral("quickQr_") + channel);
        waitFor(QStringLiteral("TenantCodeScreen"));
        fill(QStringLiteral("tenantCodeField"), tenantCode);
        shoot(QStringLiteral("tenantcode_qr"));
        click(QStringLiteral("tenantCodeNext"));
        waitFor(QStringLiteral("ThirdPartyLoginScreen"));
        QCOMPARE(f.reached.last().second.toString(), channel);
        // The organisation is stored before the QR login opens: the tenant code chatco has become
        // an orgId that begins with org-chatco-.
        QVERIFY(f.ctx->organizeList().orgId.startsWith(QStringLiteral("org-chatco-")));
        return;
    }

    if (method == QStringLiteral("code")) {
        click(QStringLiteral("quickTabCode"));
        fill(QStringLiteral("quickAccount"), account);
        click(QStringLiteral("quickSendCode"));
        // The code is written by another process, so it is polled for. Codes of earlier rows stay
        // in the outbox, so each "code" row needs an account of its own; with a repeated one this
        // wait would end on the old code.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->lastCodeFor(account).isEmpty(), 15000);
        // The message can be in the outbox before the reply reaches the screen; a running cooldown
        // shows that the screen has moved on as well.
        QTRY_VERIFY(f.root->findChild<QuickScreen *>()->cooldown().isRunning());
        fill(QStringLiteral("quickCode"), m_server->lastCodeFor(account));
        shoot(QStringLiteral("quick_code"));
    } else {
        // An empty form first: its messages, and nothing sent.
        click(QStringLiteral("quickLogin"));
        shoot(QStringLiteral("quick_empty"));
        QCOMPARE(f.nav().currentRouteName(), QStringLiteral("QuickScreen"));
        fill(QStringLiteral("quickAccount"), account);
        fill(QStringLiteral("quickPassword"), secret);
        shoot(QStringLiteral("quick_pwd"));
    }
    click(QStringLiteral("quickLogin"));

    if (!tenantCode.isEmpty()) {
        waitFor(QStringLiteral("TenantCodeScreen"));
        fill(QStringLiteral("tenantCodeField"), tenantCode);
        shoot(QStringLiteral("tenantcode"));
        // Going back asks first; Cancel stays.
        click(QStringLiteral("tenantCodeBack"));
        QTRY_VERIFY(MyAlertDialog::current(f.nav()));
        shoot(QStringLiteral("tenantcode_leave"));
        MyAlertDialog::current(f.nav())->tapCancel();
        SignInFixture::settle();
        QCOMPARE(f.nav().currentRouteName(), QStringLiteral("TenantCodeScreen"));
        // The code typed before the dialog is still in the field, which is why it is not filled in
        // again.
        click(QStringLiteral("tenantCodeNext"));
    }
    waitFor(QStringLiteral("SelectOrgScreen"));
    QTRY_VERIFY(find(QStringLiteral("selectOrgRow%1").arg(orgRow)));
    click(QStringLiteral("selectOrgRow%1").arg(orgRow));
    shoot(QStringLiteral("selectorg"));
    click(QStringLiteral("selectOrgNext"));

    if (!otp.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(OtpInputModal::current(f.nav()), 15000);
        // A wrong code first: the dialog stays with the backend's message.
        fill(QStringLiteral("otpField"), QStringLiteral("111111"));
        click(QStringLiteral("otpConfirm"));
        // Looking for the dialog while the request runs would prove nothing, as it is open then
        // anyway. The check below counts because the answer to the wrong code is in by then.
        QTRY_VERIFY_WITH_TIMEOUT(!OtpInputModal::current(f.nav())->isBusy(), 15000);
        QVERIFY(OtpInputModal::current(f.nav()));
        fill(QStringLiteral("otpField"), otp);
        shoot(QStringLiteral("otp"));
        click(QStringLiteral("otpConfirm"));
    }
    waitFor(QStringLiteral("ConnectScreen"));
    // A depth of 1 means the sign-in screens have left the stack, so there is nothing to go back
    // to.
    QCOMPARE(f.nav().stackDepth(), 1);
    QVERIFY(!f.ctx->config().accessToken.isEmpty());
    // Ties the session to the account: 13800138001 must end as carol.vpn, so a sign-in as another
    // user fails here.
    QCOMPARE(f.ctx->userInfo().value().vpnUserName, vpnUser);
    QTRY_VERIFY(!f.loadingShown());
}

CORVANET_TEST_MAIN(SignInDevkitTest)
#include "tst_signindevkit.moc"

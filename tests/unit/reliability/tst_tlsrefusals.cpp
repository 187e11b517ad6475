// Certificates the client must refuse, for the backend client (HttpClient, one
// catalogue operation) and for the access-server client (allocate, session
// check, release): an expired server certificate, an authority the client
// does not know, a certificate for another host name, a line's own authority
// presented for another line, and a line's own authority for the backend.
// Each refusal ends before a request is sent (the server receives nothing)
// and is reported as an ordinary failure of that operation: "Server Busy" for
// the backend and the allocation, a session that stays valid for the check
// (a line that cannot be reached never disconnects the user), a failed
// release for the caller to retry. A trusted row shows the same operations
// succeeding, so each refusal is the certificate's doing.

#include "unit/api/ApiHarness.h"

#include "core/tunnel/AccessServerApi.h"
#include "core/tunnel/AccessServerClient.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;

// Named, not anonymous: test files are compiled in batches.
namespace tlsrefusals {

using Reply = TestHttpsServer::Reply;

enum class Tls { Trusted, Expired, UnknownCa, WrongHost, OtherLinesCa, TrustCarriedOver, LineCaForBackend };
enum class Op { Backend, Allocate, SecondAuth, Release };

const char *opName(Op op)
{
    switch (op) {
    case Op::Backend: return "backend getConnectCount";
    case Op::Allocate: return "allocate";
    case Op::SecondAuth: return "secondAuth";
    case Op::Release: return "release";
    }
    return "?";
}

Json tlsKeyData()
{
    return Json{{"session_id", "s-1"}, {"remote_ip", "198.51.100.1"}, {"client_private_key", "cpriv"},
                {"server_public_key", "spub"}, {"client_ip", "10.7.0.2"}};
}

void answerEverything(TestHttpsServer &server)
{
    server.setFallback([](const TestHttpsServer::Request &) {
        return Reply::json({{"code", 0}, {"msg", "success"}, {"data", tlsKeyData()}});
    });
}

} // namespace tlsrefusals

Q_DECLARE_METATYPE(tlsrefusals::Tls)
Q_DECLARE_METATYPE(tlsrefusals::Op)

namespace tlsrefusals {

class TlsRefusalsTest : public QObject {
    Q_OBJECT

private slots:
    void refusals_data()
    {
        QTest::addColumn<Tls>("tls");
        QTest::addColumn<Op>("op");
        const std::pair<Tls, const char *> cases[] = {
            {Tls::Trusted, "trusted"},
            {Tls::Expired, "expired certificate"},
            {Tls::UnknownCa, "unknown authority"},
            {Tls::WrongHost, "certificate for another host"},
            {Tls::OtherLinesCa, "line B naming line A's authority"},
            {Tls::TrustCarriedOver, "line B after line A was reached with its authority"},
            {Tls::LineCaForBackend, "backend after line A was reached with its authority"},
        };
        for (const auto &[tls, name] : cases)
            for (Op op : {Op::Backend, Op::Allocate, Op::SecondAuth, Op::Release}) {
                // A line's authority concerns the access-server requests, and
                // the backend only as the place it must not reach.
                const bool lineCase = tls == Tls::OtherLinesCa || tls == Tls::TrustCarriedOver;
                if ((lineCase && op == Op::Backend) || (tls == Tls::LineCaForBackend && op != Op::Backend))
                    continue;
                QTest::addRow("%s | %s", name, opName(op)) << tls << op;
            }
    }

    void refusals()
    {
        QFETCH(Tls, tls);
        QFETCH(Op, op);

        // The backend the harness trusts, and a line with an authority of its own.
        TestHttpsServer backend;
        QVERIFY(backend.start());
        answerEverything(backend);
        TestHttpsServer lineA;
        QVERIFY(lineA.start());
        answerEverything(lineA);

        TestHttpsServer::Options expiredOptions;
        expiredOptions.expiredCertificate = true;
        TestHttpsServer expired(expiredOptions);
        TestHttpsServer stranger;
        TestHttpsServer::Options ipOnly;
        ipOnly.dnsNames.clear();
        ipOnly.ipAddresses = {QStringLiteral("127.0.0.2")};
        TestHttpsServer misnamed(ipOnly);
        TestHttpsServer lineB; // another line, with an authority of its own

        // Where the request goes, the authority the client is told to trust
        // for it, and the host name it uses.
        TestHttpsServer *target = &backend;
        QString host = QStringLiteral("127.0.0.1");
        QString trustFile = backend.caFilePath(); // extra authority of the client (dev build)
        QString lineCa;                           // the line's caCertificate
        switch (tls) {
        case Tls::Trusted:
            target = op == Op::Backend ? &backend : &lineA;
            lineCa = QString::fromUtf8(lineA.caPem());
            break;
        case Tls::Expired:
            target = &expired;
            trustFile = expired.caFilePath();
            break;
        case Tls::UnknownCa:
            target = &stranger;
            break;
        case Tls::WrongHost:
            target = &misnamed;
            trustFile = misnamed.caFilePath();
            host = QStringLiteral("localhost");
            break;
        case Tls::OtherLinesCa:
            // Line B's request carrying line A's authority.
            target = &lineB;
            lineCa = QString::fromUtf8(lineA.caPem());
            break;
        case Tls::TrustCarriedOver:
            // Line B's request naming no authority, after line A's (below).
            target = &lineB;
            break;
        case Tls::LineCaForBackend:
            // A backend whose certificate comes from line A's authority.
            target = &lineA;
            break;
        }
        if (target != &backend && target != &lineA) {
            QVERIFY(target->start());
            answerEverything(*target);
        }

        // Roomy limits: a refusal must be the certificate's, never a time-out's.
        Timing timing = roomyTiming();
        timing.accessServerTimeout = std::chrono::milliseconds(15000);
        timing.releaseTimeout = std::chrono::milliseconds(15000);
        ApiHarness h(backend, timing);
        h.ui.chinese = false;
        h.client.setExtraCaFiles({trustFile});
        h.client.setDefaultHost(host + QLatin1Char(':') + QString::number(target->port()));
        h.signIn();
        AccessServerClient accessClient(h.timing);
        accessClient.setExtraCaFiles({trustFile});
        AccessServerApi access(accessClient, h.config, h.logger, h.timing, [&h]() -> UiPort * { return &h.ui; });
        ServerItem line;
        line.sn = QStringLiteral("T-1");
        line.server = host;
        line.wgPort = QString::number(target->port());
        line.caCertificate = lineCa;

        if (tls == Tls::TrustCarriedOver || tls == Tls::LineCaForBackend) {
            // The access-server client reaches line A with its own authority
            // first; that trust stays with line A's requests.
            ServerItem a = line;
            a.server = QStringLiteral("127.0.0.1");
            a.wgPort = QString::number(lineA.port());
            a.caCertificate = QString::fromUtf8(lineA.caPem());
            QVERIFY(QCoro::waitFor(access.getConfigKey(a, QStringLiteral("alice.vpn"), QStringLiteral("pw"))));
            lineA.clearRequests();
            h.ui.messages.clear();
            h.logLines.clear();
        }
        const bool refused = tls != Tls::Trusted;

        QString result;
        const QString tokenBefore = h.config.accessToken;
        switch (op) {
        case Op::Backend:
            result = QCoro::waitFor(h.api.getConnectCount()) ? QStringLiteral("response") : QStringLiteral("nothing");
            break;
        case Op::Allocate:
            result = QCoro::waitFor(access.getConfigKey(line, QStringLiteral("alice.vpn"), QStringLiteral("pw")))
                         ? QStringLiteral("keys")
                         : QStringLiteral("nothing");
            break;
        case Op::SecondAuth:
            result = QCoro::waitFor(access.checkSessionIdAvailable(line, QStringLiteral("alice.vpn"),
                                                                   QStringLiteral("pw"), QStringLiteral("s-1")))
                         ? QStringLiteral("true")
                         : QStringLiteral("false");
            break;
        case Op::Release:
            result = QCoro::waitFor(access.disconnectServer(line, QStringLiteral("alice.vpn"), QStringLiteral("s-1")))
                         ? QStringLiteral("true")
                         : QStringLiteral("false");
            break;
        }

        QString want;
        QStringList shown;
        switch (op) {
        case Op::Backend:
            want = refused ? QStringLiteral("nothing") : QStringLiteral("response");
            if (refused)
                shown << QStringLiteral("Server Busy");
            break;
        case Op::Allocate:
            want = refused ? QStringLiteral("nothing") : QStringLiteral("keys");
            if (refused)
                shown << QStringLiteral("Server Busy");
            break;
        case Op::SecondAuth:
            // A line that cannot be reached never ends the session by itself.
            want = QStringLiteral("true");
            break;
        case Op::Release:
            want = refused ? QStringLiteral("false") : QStringLiteral("true");
            break;
        }
        QCOMPARE(result, want);
        QCOMPARE(h.ui.texts(QStringLiteral("error")), shown);
        // Refused during the handshake: the server never sees the request
        // (nor the token or the tunnel password in it).
        QCOMPARE(target->requestCount(), refused ? 0 : 1);
        // A certificate failure is no sign-out.
        QCOMPARE(h.config.accessToken, tokenBefore);
        QVERIFY(h.ui.routes.isEmpty());
        if (refused && op == Op::SecondAuth)
            QVERIFY(!h.logLines.filter(QStringLiteral("连通性检测-》服务器连通性错误：")).isEmpty());
        if (refused && op != Op::SecondAuth) {
            // The failed exchange is logged as one without a response.
            const QString label = op == Op::Backend    ? QStringLiteral("获取连接数接口")
                                  : op == Op::Allocate ? QStringLiteral("获取密钥")
                                                       : QStringLiteral("主动断开连接错误");
            const QStringList records = h.logLines.filter(QStringLiteral("description：") + label + QLatin1Char('\n'));
            QCOMPARE(records.size(), 1);
            QVERIFY2(records[0].contains(QStringLiteral("statusCode：null")), qPrintable(records[0]));
        }
    }
};

CORVANET_TEST_GUILESS_MAIN(TlsRefusalsTest)

} // namespace tlsrefusals

#include "tst_tlsrefusals.moc"

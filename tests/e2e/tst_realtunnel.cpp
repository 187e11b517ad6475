// The production tunnel core end to end: the client signs in against the
// devserver, whose lines have real WireGuard peers in network namespaces, and
// moves real packets through wireguard-go, in TUN mode and through the local
// proxy of system-proxy mode. Needs root: the whole test runs in a network
// namespace of its own (only loopback and what the test starts), so nothing
// it routes touches the machine's network.
#include "E2eClient.h"

#include "core/storage/PrefKeys.h"
#include "core/tunnel/ConnectControl.h"
#include "core/tunnel/VpnHandler.h"
#include "support/TestMain.h"
#include "ui/screens/connect/ConnectScreen.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QUrlQuery>

#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace corvanet;
using namespace corvanet::test;

namespace {

// Connects the production tunnel core to real WireGuard peers, checks that pages come through, and
// checks that nothing stays on the host afterwards. initTestCase enters a private namespace,
// starts the helper and the devserver there, and records a baseline of the system state; that
// order matters because children inherit the namespace. Three tests drive the client's screens
// through signInAndConnect and fetch the line's page with httpGet. The other three hand a
// configuration from allocatedConfig to a separate holder process through holderUntil. Each test
// ends by comparing systemState with the shared baseline, so leftovers of one test would also
// disturb the next.
const QString kHelperPath = QStringLiteral(CORVANET_TEST_BINARY_DIR "/bin/corvanet-tunnel-helper");
const QString kHolderPath = QStringLiteral(CORVANET_TEST_BINARY_DIR "/bin/tunnel-holder");
// The client's layout with the production core: <dir>/libcore/bin/libcore.so.
const QString kTunnelAppDir = QStringLiteral(CORVANET_TEST_BINARY_DIR "/tunnel");

// Moves this process into a fresh network namespace with loopback up. Threads
// and children started from the main thread afterwards inherit it.
QString enterPrivateNetwork()
{
    // CLONE_NEWNET moves the calling thread alone, so threads that already run would stay in the
    // old namespace. The call needs privileges, which is why initTestCase checks for root first.
    if (::unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("unshare(CLONE_NEWNET): %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    // The interface ioctls need a socket to act on; nothing is sent through this one.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP)
                    && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0)
        ::close(fd);
    return up ? QString() : QStringLiteral("loopback could not be brought up");
}

// Returns what ip printed within five seconds. A failed start or a nonzero exit is not reported
// separately: the caller gets the text there is, possibly none.
QString runIp(const QStringList &args)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), args);
    ip.waitForFinished(5000);
    return QString::fromUtf8(ip.readAllStandardOutput());
}

// What the tunnel may add to the system: links, policy rules, routes of every
// table, namespaces held by the helper, wireguard-go processes of the client's
// interfaces. Compared before connecting and after each disconnect.
QStringList systemState(qint64 helperPid)
{
    QStringList state;
    // The array ends with an entry whose index is 0, and it is heap memory that if_freenameindex
    // has to release.
    if (struct if_nameindex *names = ::if_nameindex()) {
        for (struct if_nameindex *n = names; n->if_index != 0; ++n)
            state << QStringLiteral("link %1").arg(QString::fromLocal8Bit(n->if_name));
        ::if_freenameindex(names);
    }
    // The family goes into each line, so equal-looking IPv4 and IPv6 entries stay distinct. Routes
    // are asked for with "table all" because a plain listing shows the main table and would miss
    // routes that a policy rule leads to.
    for (const QString &family : {QStringLiteral("-4"), QStringLiteral("-6")}) {
        for (const QString &line : runIp({family, QStringLiteral("rule"), QStringLiteral("show")}).split(u'\n', Qt::SkipEmptyParts))
            state << QStringLiteral("rule %1 %2").arg(family, line.trimmed());
        for (const QString &line :
             runIp({family, QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("table"), QStringLiteral("all")})
                 .split(u'\n', Qt::SkipEmptyParts))
            state << QStringLiteral("route %1 %2").arg(family, line.trimmed());
    }
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(helperPid);
    // QDir::System is needed here: descriptors of sockets and namespaces are links without an
    // existing target, and QDir leaves such links out otherwise.
    for (const QString &fd : QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[256] = {};
        const QByteArray path = (fdDir + u'/' + fd).toLocal8Bit();
        // A descriptor on a network namespace reads like "net:[4026531840]". readlink writes no
        // terminator, so the zeroed buffer and the one byte held back provide it. Every such
        // descriptor adds its own equal line, which makes the number of them part of the
        // comparison.
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 && std::strncmp(target, "net:", 4) == 0)
            state << QStringLiteral("namespace held by the helper");
    }
    QDir proc(QStringLiteral("/proc"));
    // Directories without a cmdline file, and processes that end between the listing and the open,
    // are passed over.
    for (const QString &pid : proc.entryList(QDir::Dirs)) {
        QFile cmdline(proc.filePath(pid + QStringLiteral("/cmdline")));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // Arguments are separated by NUL bytes: "/usr/bin/wireguard-go\0corvanet0\0" splits into
        // the path, "corvanet0" and an empty last piece. The program matches by its ending, so its
        // folder does not matter, but the interface name must be a whole argument.
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.size() >= 2 && args.first().endsWith("wireguard-go") && args.contains(QByteArrayLiteral("corvanet0")))
            state << QStringLiteral("wireguard-go for corvanet0");
    }
    // Sorting makes two snapshots equal when they hold the same lines, whatever order the system
    // listed them in. Duplicates are kept.
    state.sort();
    return state;
}

// One plain HTTP GET, directly or through an HTTP proxy (absolute-form request
// on the proxy's port). The body, or an empty array with `error` set.
QByteArray httpGet(const QUrl &url, QString *error, quint16 proxyPort = 0, int timeoutMs = 4000)
{
    QTcpSocket socket;
    // Without this the socket would follow an application-wide proxy, and a request meant to be
    // direct could reach the page by another way.
    socket.setProxy(QNetworkProxy::NoProxy);
    if (proxyPort)
        socket.connectToHost(QHostAddress::LocalHost, proxyPort);
    else
        socket.connectToHost(url.host(), quint16(url.port(80)));
    // Connecting and reading each get the full timeoutMs, so one call can take about twice that
    // long.
    if (!socket.waitForConnected(timeoutMs)) {
        *error = socket.errorString();
        return {};
    }
    const QByteArray target = proxyPort ? url.toEncoded() : url.path(QUrl::FullyEncoded).toUtf8();
    socket.write("GET " + target + " HTTP/1.1\r\nHost: " + url.host().toUtf8() + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    // "Connection: close" lets the server mark the end of the answer by closing, so no
    // Content-Length is parsed. The 200 ms slices let the loop notice the time limit while nothing
    // arrives.
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs) {
        socket.waitForReadyRead(200);
        answer += socket.readAll();
    }
    // Picks up bytes that are still buffered after the connection closed and the loop ended.
    answer += socket.readAll();
    const qsizetype split = answer.indexOf("\r\n\r\n");
    // Anything but a complete 200 header is a failure, including no answer at all and an error
    // page made by the proxy itself. The check for split < 0 has to come before left(split).
    if (!answer.startsWith("HTTP/1.") || split < 0 || !answer.left(split).contains(" 200 ")) {
        *error = QStringLiteral("no page: %1").arg(QString::fromUtf8(answer.left(200)));
        return {};
    }
    // Skips the four bytes of the blank line. A 200 with an empty body gives the same empty array
    // as a failure, but leaves the error text untouched.
    return answer.mid(split + 4);
}

// Port 0 lets the system choose. The probe closes when the function returns, which frees the
// number for the client's proxy to bind.
quint16 freeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// The server, the helper and the baseline are set up once and shared by all tests, so each test
// has to disconnect or end its holder before it finishes.
class TestRealTunnel : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServer> server;
    // Declared before the helper process, so the folder with the socket is removed after the
    // process object is gone.
    QTemporaryDir helperDir;
    QProcess helper;
    // Taken once the helper and the devserver are running, so whatever those two add themselves
    // counts as normal.
    QStringList baseline;
    QString lastHolderLine; // for failure messages

    // The page that only the line's tunnel address serves.
    QUrl pageOf(const QString &sn) const
    {
        // Searches the lines the devserver announced at its start. An unknown or empty sn gives an
        // invalid URL, which signInAndConnect reports as a failure.
        for (const auto value : server->ready.value(QStringLiteral("lines")).toArray()) {
            const QJsonObject line = value.toObject();
            if (line.value(QStringLiteral("sn")).toString() == sn)
                return QUrl(line.value(QStringLiteral("tunnelPage")).toString());
        }
        return {};
    }

    // Signs in and connects; the line's page and the connect screen's control.
    bool signInAndConnect(E2eClient &client, QUrl *page, QStringList *statusesSeen)
    {
        // A failure before the button press leaves both outputs as they were. After the press,
        // statusesSeen keeps what was sampled even if the connection did not come up, so that a
        // test can print it.
        client.start(quietTiming());
        if (!client.waitRoute(QStringLiteral("EnterScreen")) || !client.signInWithPassword(QStringLiteral("alice"), QStringLiteral("alice123"))
            || !client.waitFor(QStringLiteral("serverRow0")))
            return false;
        // Every state the core reports from the press on, in order, without repeats.
        QTimer watch;
        // Samples the status instead of listening for changes, so a state shorter than the 20 ms
        // interval can be missed. Equal neighbours are merged: disconnected, connecting,
        // connecting, connected is stored as three entries. The timer is local and ends with the
        // function on every return path.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const QString status = statusName(client.ctx().vpnHandler().getVpnStatus());
            if (statusesSeen->isEmpty() || statusesSeen->last() != status)
                *statusesSeen << status;
        });
        watch.start(20);
        if (!client.click(QStringLiteral("connectButton")))
            return false;
        // Waits for the text on the screen, not for the handler's status, so the client has to be
        // running in Chinese.
        const bool connected = client.waitText(QStringLiteral("connectState"), QStringLiteral("连接成功"), 30000);
        watch.stop();
        *page = pageOf(client.ctx().prefs().getString(PrefKey::SPKey_SERVERSN).value_or(QString()));
        // A connection without a known page counts as a failure, because the callers go on to
        // fetch that page.
        return connected && page->isValid();
    }

    // Puts the first diagnostics an hour away, beyond the waits used here, so that their requests
    // do not mix with the traffic being tested. Everything else keeps its production timing.
    static Timing quietTiming()
    {
        Timing timing;
        timing.diagnosticsFirst = std::chrono::hours(1);
        return timing;
    }

    static QString statusName(VpnStatus s)
    {
        // There is no default label, so a compiler can warn when a state is added. The
        // disconnected case breaks out to the return below the switch.
        switch (s) {
        case VpnStatus::connected:
            return QStringLiteral("connected");
        case VpnStatus::connecting:
            return QStringLiteral("connecting");
        case VpnStatus::disconnecting:
            return QStringLiteral("disconnecting");
        case VpnStatus::disconnected:
            break;
        }
        return QStringLiteral("disconnected");
    }

    // The connect screen must be the current one: the cast is not checked. The tests call this
    // after signInAndConnect has succeeded.
    ConnectControl &control(E2eClient &client)
    {
        return qobject_cast<ConnectScreen *>(client.nav().currentScreen())->control();
    }

    // Runs tunnel-holder on `config` until `until` accepts one of its poll
    // lines (status, tab, net info); that line, or "" after `timeoutMs`.
    QString holderUntil(QProcess &holder, const QByteArray &config, const std::function<bool(const QString &)> &until,
                        int timeoutMs)
    {
        // The folder disappears when this function returns, while the holder may still be running.
        // The process belongs to the caller, who has to end it.
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("config.json")));
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
            return {};
        // Closing flushes the buffered bytes, which must be in the file before the holder starts
        // to read it.
        file.close();
        // Standard error goes straight to the test's own output, so `until` sees nothing but lines
        // from standard output.
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(kHolderPath, {kTunnelAppDir + QStringLiteral("/libcore/bin/libcore.so"), file.fileName()});
        QString seen;
        // The outcome is `seen`: empty when the time ran out or the holder ended.
        (void)QTest::qWaitFor(
            [&] {
                // Takes complete lines only and empties the queue on each pass, since several can
                // arrive between two polls.
                while (holder.canReadLine()) {
                    const QString line = QString::fromUtf8(holder.readLine()).trimmed();
                    // Keeps the newest line that carries a log; another line is stored just while
                    // the field is empty.
                    if (line.contains(QStringLiteral("\"log\"")) || lastHolderLine.isEmpty())
                        lastHolderLine = line;
                    if (until(line)) {
                        seen = line;
                        return true;
                    }
                }
                // Stops waiting early when the holder has ended. This comes after the queue is
                // drained, so lines printed just before the exit are still offered to `until`.
                return holder.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return seen;
    }

    // A fresh allocation on the first line, asked of its access server the way
    // the client does, turned into a configuration like the backend's.
    QByteArray allocatedConfig(quint16 peerPortOverride = 0)
    {
        const QJsonObject line = server->ready.value(QStringLiteral("lines")).toArray().first().toObject();
        QUrl url(QStringLiteral("https://127.0.0.1:%1/allocate").arg(line.value(QStringLiteral("port")).toInt()));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("username"), QStringLiteral("alice.vpn"));
        query.addQueryItem(QStringLiteral("password"), QStringLiteral("tunnel-alice"));
        // A new random id per call makes each allocation belong to a device of its own.
        query.addQueryItem(QStringLiteral("device_id"), QStringLiteral("holder-%1").arg(QRandomGenerator::global()->generate()));
        query.addQueryItem(QStringLiteral("wg_id"), QStringLiteral("wg0"));
        url.setQuery(query);
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request(url);
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Replaces the accepted authorities with the devserver's own for this request, so the
        // certificate check stays on and passes for the test server.
        ssl.setCaCertificates(QSslCertificate::fromPath(server->caFile()));
        request.setSslConfiguration(ssl);
        QNetworkReply *reply = nam.get(request);
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000))
            return {};
        // The reply's error is not looked at separately: a failed or malformed answer parses to an
        // empty object and is caught by the client_ip check below.
        const QJsonObject data = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("data")).toObject();
        reply->deleteLater();
        const QString clientIp = data.value(QStringLiteral("client_ip")).toString();
        if (clientIp.isEmpty())
            return {};
        // With an override of 0 the peer keeps the line's own port. Any other value changes the
        // port alone while the keys and addresses stay valid, which leaves the handshake as the
        // one thing that can fail.
        Json peer = {{"address", "127.0.0.1"},
                     {"port", peerPortOverride ? int(peerPortOverride) : line.value(QStringLiteral("wgUdpPort")).toInt()},
                     {"public_key", ss(data.value(QStringLiteral("server_public_key")).toString())},
                     {"allowed_ips", Json::array({ss(line.value(QStringLiteral("tunnelNetwork")).toString())})},
                     {"persistent_keepalive_interval", 25}};
        // The allocated address appears twice, as a /32 on the tun interface and on the WireGuard
        // endpoint. The route's "final" has to repeat the endpoint's tag, because that is how
        // traffic is directed to it.
        Json config = {{"inbounds", Json::array({Json{{"type", "tun"},
                                                      {"tag", "tun-inbound"},
                                                      {"interface_name", "corvanet0"},
                                                      {"address", Json::array({ss(clientIp) + "/32"})},
                                                      {"mtu", 1420},
                                                      {"auto_route", true}}})},
                       {"endpoints", Json::array({Json{{"type", "wireguard"},
                                                       {"tag", "wg-ep"},
                                                       {"mtu", 1420},
                                                       {"address", Json::array({ss(clientIp) + "/32"})},
                                                       {"private_key", ss(data.value(QStringLiteral("client_private_key")).toString())},
                                                       {"peers", Json::array({peer})}}})},
                       {"route", {{"final", "wg-ep"}}}};
        return QByteArray::fromStdString(config.dump());
    }

private slots:
    void initTestCase()
    {
        // All skip conditions come before the namespace change, which is not undone in this
        // process. A skip here skips every test of the class.
        if (!DevServer::available())
            QSKIP("the devkit is not built");
        if (::geteuid() != 0)
            QSKIP("needs root: network namespaces and the privileged tunnel helper");
        if (!QFile::exists(QStringLiteral("/usr/bin/wireguard-go")))
            QSKIP("wireguard-go is not installed (scripts/install-deps.sh installs it)");
        const QString problem = enterPrivateNetwork();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        const QString socket = helperDir.filePath(QStringLiteral("helper.sock"));
        // The helper's and its engines' lines are shown only for a failing test.
        helper.setProcessChannelMode(QProcess::MergedChannels);
        helper.start(kHelperPath, {QStringLiteral("--socket"), socket});
        QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(socket) || helper.state() == QProcess::NotRunning; }, 10000),
                 "the tunnel helper did not open its socket");
        // The wait above also succeeds when the helper exits, so this check tells an open socket
        // from an early end.
        QVERIFY(helper.state() == QProcess::Running);
        // Has to be set before a client or holder starts; the holder process inherits it through
        // the environment.
        qputenv("CORVANET_TUNNEL_HELPER_SOCKET", socket.toLocal8Bit());

        server = std::make_unique<DevServer>();
        QVERIFY2(server->start(QStringLiteral(CORVANET_DEVSERVER_SEED), {QStringLiteral("--tunnel"), QStringLiteral("on")}),
                 qPrintable(server->output()));
        // The devserver can be up without real peers. Checking its own report here gives a clear
        // failure instead of a timeout in the first connection.
        QVERIFY2(server->ready.value(QStringLiteral("tunnel")).toObject().value(QStringLiteral("real")).toBool(),
                 qPrintable(server->output()));
        baseline = systemState(helper.processId());
    }

    void cleanupTestCase()
    {
        // After a skip in initTestCase there is no server and the helper was never started, so
        // both are checked.
        if (server)
            server->stop();
        if (helper.state() != QProcess::NotRunning) {
            // Asks the helper to end and gives it five seconds before forcing it.
            helper.terminate();
            if (!helper.waitForFinished(5000))
                helper.kill();
        }
    }

    void cleanup()
    {
        // Runs after each test and reads the output even when the test passed. Otherwise those
        // lines would show up in the report of a later failure.
        const QByteArray lines = helper.readAll();
        if (QTest::currentTestFailed())
            qInfo().noquote() << "tunnel helper:\n" << QString::fromUtf8(lines);
    }

    void tunModeCarriesThePageOnlyWhileConnected()
    {
        QTemporaryDir dir;
        E2eClient client(dir.path(), *server, QStringLiteral("realtunnel-tun"));
        client.seedPreferences();
        // The production core sits below the client's folder, where a package puts it.
        client.setApplicationDir(kTunnelAppDir);

        // Uses the first line's page, because the client has not chosen a line yet.
        const QUrl anyPage = pageOf(server->ready.value(QStringLiteral("lines")).toArray().first().toObject().value(QStringLiteral("sn")).toString());
        QVERIFY(anyPage.isValid());
        QString error;
        // Shows that the page is out of reach without the tunnel; without this the fetch after
        // connecting would prove nothing. The short limit is enough since no answer is expected.
        QVERIFY2(httpGet(anyPage, &error, 0, 1500).isEmpty(), "the tunnel page answered before connecting");

        QUrl page;
        QStringList statuses;
        QVERIFY2(signInAndConnect(client, &page, &statuses), qPrintable(client.text(QStringLiteral("connectState"))));
        // "connected" only once the handshake is through: the core reported
        // connecting first.
        QVERIFY2(statuses.indexOf(QStringLiteral("connecting")) >= 0
                     && statuses.indexOf(QStringLiteral("connecting")) < statuses.indexOf(QStringLiteral("connected")),
                 qPrintable(statuses.join(u' ')));

        const QByteArray body = httpGet(page, &error);
        QVERIFY2(body.contains("Corvanet tunnel page"), qPrintable(error));
        // The page is large enough that the next polls show both rates.
        ConnectControl &ctl = control(client);
        // The rates come from periodic polls, so both are awaited together instead of being read
        // once.
        QTRY_VERIFY_WITH_TIMEOUT(ctl.downRate() > 0 && ctl.upRate() > 0, 5000);
        client.shot(QStringLiteral("connected"));

        QVERIFY(client.click(QStringLiteral("connectButton")));
        QVERIFY(client.waitDisconnected(15000));
        QVERIFY2(httpGet(page, &error, 0, 1500).isEmpty(), "the tunnel page answered after disconnecting");
        // The teardown may still be going on when the screen says disconnected, so the comparison
        // is retried for up to ten seconds. It also fails if an entry of the baseline has gone
        // missing.
        QTRY_COMPARE_WITH_TIMEOUT(systemState(helper.processId()), baseline, 10000);
    }

    // Each connection to a line brings the keys and address of its own
    // allocation, also when the backend's cached configuration is current
    // ("result" 0) and after a restart: the line's page answers every time,
    // and no session stays behind.
    void connectingAgainToTheSameLineComesUp()
    {
        // Both clients below use this folder, which is how the second one finds what the first one
        // stored.
        QTemporaryDir dir;
        QString error;
        QUrl page;
        {
            E2eClient client(dir.path(), *server, QStringLiteral("realtunnel-again"));
            client.seedPreferences();
            client.setApplicationDir(kTunnelAppDir);
            QStringList statuses;
            QVERIFY2(signInAndConnect(client, &page, &statuses), qPrintable(client.text(QStringLiteral("connectState"))));
            QVERIFY2(httpGet(page, &error).contains("Corvanet tunnel page"), qPrintable(error));
            QVERIFY(client.click(QStringLiteral("connectButton")));
            QVERIFY(client.waitDisconnected(15000));
            // Waiting for zero sessions before the next press makes sure that the second
            // connection does not overlap with the first one's allocation.
            QTRY_COMPARE_WITH_TIMEOUT(server->sessionsOf(QStringLiteral("alice")), 0, 10000);

            QVERIFY(client.click(QStringLiteral("connectButton")));
            QVERIFY2(client.waitText(QStringLiteral("connectState"), QStringLiteral("连接成功"), 30000),
                     qPrintable(client.text(QStringLiteral("connectState"))));
            QVERIFY2(httpGet(page, &error).contains("Corvanet tunnel page"), qPrintable(error));
            QVERIFY(client.click(QStringLiteral("connectButton")));
            QVERIFY(client.waitDisconnected(15000));
            // The release goes out after the core's "disconnected"; this
            // client ends without the application's bounded wait at exit.
            QTRY_COMPARE_WITH_TIMEOUT(server->sessionsOf(QStringLiteral("alice")), 0, 10000);
            client.stop();
        }
        {
            // A restart: the sign-in and the configuration list come from the store.
            E2eClient client(dir.path(), *server, QStringLiteral("realtunnel-again-restart"));
            client.setApplicationDir(kTunnelAppDir);
            // No preferences are seeded and nobody signs in here: reaching the connect screen
            // directly depends on the stored state.
            client.start(quietTiming());
            QVERIFY(client.waitRoute(QStringLiteral("ConnectScreen")));
            QVERIFY(client.waitFor(QStringLiteral("serverRow0")));
            QVERIFY(client.click(QStringLiteral("connectButton")));
            QVERIFY2(client.waitText(QStringLiteral("connectState"), QStringLiteral("连接成功"), 30000),
                     qPrintable(client.text(QStringLiteral("connectState"))));
            // The page address is still the one from the first client, so this also needs the
            // restarted client to connect to the same line.
            QVERIFY2(httpGet(page, &error).contains("Corvanet tunnel page"), qPrintable(error));
            QVERIFY(client.click(QStringLiteral("connectButton")));
            QVERIFY(client.waitDisconnected(15000));
            QTRY_COMPARE_WITH_TIMEOUT(server->sessionsOf(QStringLiteral("alice")), 0, 10000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(systemState(helper.processId()), baseline, 10000);
    }

    void proxyModeRelaysThroughTheTunnel()
    {
        QTemporaryDir dir;
        E2eClient client(dir.path(), *server, QStringLiteral("realtunnel-proxy"));
        const quint16 port = freeTcpPort();
        // The mode and the port must be in the store before the client starts. The port is stored
        // as text.
        client.seedPreferences({{ss(PrefKey::SPKey_CUSTOMISPROXY), true}, {ss(PrefKey::SPKey_CUSTOMPROXYPORT), std::to_string(port)}});
        client.setApplicationDir(kTunnelAppDir);
        QUrl page;
        QStringList statuses;
        QVERIFY2(signInAndConnect(client, &page, &statuses), qPrintable(client.text(QStringLiteral("connectState"))));

        // The host itself has no way to the page; the proxy reaches it through the tunnel.
        QString error;
        // Reaching the page directly would mean that the host's own routes lead into the tunnel,
        // and the proxy request below would then prove nothing.
        QVERIFY2(httpGet(page, &error, 0, 1500).isEmpty(), "the host reached the tunnel page without the proxy");
        const QByteArray body = httpGet(page, &error, port);
        QVERIFY2(body.contains("Corvanet tunnel page"), qPrintable(error));
        ConnectControl &ctl = control(client);
        QTRY_VERIFY_WITH_TIMEOUT(ctl.downRate() > 0 && ctl.upRate() > 0, 5000);

        QVERIFY(client.click(QStringLiteral("connectButton")));
        QVERIFY(client.waitDisconnected(15000));
        // Asks through the same port as before; a refused connection and an error answer both
        // count as stopped.
        QVERIFY2(httpGet(page, &error, port, 1500).isEmpty(), "the proxy still relayed after disconnecting");
        QTRY_COMPARE_WITH_TIMEOUT(systemState(helper.processId()), baseline, 10000);
    }

    void killedClientLeavesNothingBehind()
    {
        const QByteArray config = allocatedConfig();
        QVERIFY(!config.isEmpty());
        QProcess holder;
        // The status is the first tab-separated field of a line. Including the tab in the match
        // accepts exactly "connected" in that place.
        const QString line = holderUntil(holder, config, [](const QString &l) { return l.startsWith(QStringLiteral("connected\t")); }, 20000);
        QVERIFY2(!line.isEmpty(), qPrintable(QStringLiteral("the holder did not connect: ") + lastHolderLine));
        // The state must differ while connected, or the comparison after the kill would pass
        // without showing any cleanup.
        QVERIFY(systemState(helper.processId()) != baseline);
        ::kill(pid_t(holder.processId()), SIGKILL);
        QVERIFY(holder.waitForFinished(5000));
        // SIGKILL gives the holder no chance to run code of its own, so its links, routes and
        // processes have to go without its help.
        QTRY_COMPARE_WITH_TIMEOUT(systemState(helper.processId()), baseline, 10000);
    }

    void unreachablePeerStaysConnectingAndSaysWhy()
    {
        // A port where no peer listens: no handshake ever completes.
        QUdpSocket unused;
        // Binding to port 0 finds a free UDP port, and closing the socket again leaves it without
        // a listener.
        QVERIFY(unused.bind(QHostAddress::LocalHost, 0));
        const quint16 deadPort = unused.localPort();
        unused.close();
        const QByteArray config = allocatedConfig(deadPort);
        QVERIFY(!config.isEmpty());
        QProcess holder;
        QStringList statuses;
        const QString line = holderUntil(
            holder, config,
            [&](const QString &l) {
                // Collects the status of every line up to the accepted one: "connecting\t..." adds
                // "connecting".
                statuses << l.section(u'\t', 0, 0);
                return l.contains(QStringLiteral("no handshake"));
            },
            20000);
        // The holder keeps trying after the accepted line, so it is ended before the system state
        // is compared.
        holder.kill();
        holder.waitForFinished(5000);
        QVERIFY2(!line.isEmpty(), qPrintable(QStringLiteral("no log line about the missing handshake: ") + lastHolderLine));
        QVERIFY2(!statuses.contains(QStringLiteral("connected")), qPrintable(statuses.join(u' ')));
        // The last entry belongs to the line that reported the missing handshake. The list cannot
        // be empty here, because that line was found.
        QCOMPARE(statuses.last(), QStringLiteral("connecting"));
        QTRY_COMPARE_WITH_TIMEOUT(systemState(helper.processId()), baseline, 10000);
    }

    void unsupportedMemberIsInvalidAndNamed()
    {
        Json config = Json::parse(allocatedConfig().toStdString());
        // One extra member in an otherwise usable configuration, so the rejection can be traced to
        // it by name.
        config["inbounds"][0]["sniff"] = true;
        QProcess holder;
        const QString line = holderUntil(
            holder, QByteArray::fromStdString(config.dump()),
            [](const QString &l) { return l.startsWith(QStringLiteral("invalid\t")) && l.contains(QStringLiteral("sniff")); },
            10000);
        holder.kill();
        holder.waitForFinished(5000);
        QVERIFY2(!line.isEmpty(), "no invalid state naming the member");
        // Compared once and without retries, unlike in the other tests: a rejected configuration
        // is expected to have set up nothing that would need time to go away.
        QCOMPARE(systemState(helper.processId()), baseline);
    }
};

CORVANET_TEST_MAIN(TestRealTunnel)
#include "tst_realtunnel.moc"

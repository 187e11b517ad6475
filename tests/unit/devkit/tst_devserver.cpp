// Runs corvanet-devserver as a child process (free ports, temporary data
// folder, a seed of its own) and talks to it over verified HTTPS, the way
// the client will: sign-in, scrambled tenant lookup, token refresh and
// expiry, and an access-server allocate / secondAuth / release round trip.
#include "core/crypto/Scrambler.h"
#include "core/update/UpdateInstaller.h"
#include "platform/linux/LinuxCodeTrust.h"
#include "support/Files.h"
#include "support/TestMain.h"

#include "../../../devkit/core/KeyTag.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

#include "support/DevServer.h"

#ifndef CORVANET_DEVSERVER_BUILT
#define CORVANET_NO_DEVSERVER
#endif

namespace {

using Devserver = corvanet::test::DevServer;

// Small on purpose: the cases below name every account, org and line.
const char *kSeed = R"({
  "tokens": { "accessLifetimeSeconds": 600, "refreshLifetimeSeconds": 86400 },
  "tenants": [
    { "tenantCode": "acme", "orgs": [
        { "id": "org-a", "name": "Acme 北京", "orgType": "custom" },
        { "id": "org-wx", "name": "Acme 企业微信", "orgType": "thirdParty", "channelType": "WX_PROVIDER", "qrUser": "wx" } ] },
    { "tenantCode": "other", "orgs": [ { "id": "org-o", "name": "Other", "orgType": "custom" } ] }
  ],
  "accounts": [
    { "username": "solo", "password": "solo1234", "orgs": ["org-a"], "vpnUserName": "solo.vpn", "vpnPassword": "tp-solo" },
    { "username": "multi", "password": "multi123", "orgs": ["org-a", "org-o"], "vpnUserName": "multi.vpn", "vpnPassword": "tp-multi" },
    { "username": "wx", "password": null, "orgs": ["org-wx"], "vpnPassword": "tp-wx" }
  ],
  "lines": [
    { "sn": "L1", "host": "127.0.0.1", "configVersion": 2, "wgUdpPort": 51999 },
    { "sn": "L2", "host": "127.0.0.1", "ownCa": true },
    { "sn": "BUSY", "host": "127.0.0.1", "authBusy": true }
  ]
})";

// Holds what one request brought back. The status stays 0 when no HTTP answer arrived, for example
// after a failed TLS handshake, and code() gives -1 when the body has no numeric code, so a
// missing or unreadable body can't pass for the success code 0.
struct Reply {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QJsonObject body;
    int code() const { return body.value(QStringLiteral("code")).toInt(-1); }
    QJsonValue data() const { return body.value(QStringLiteral("data")); }
};

// Replaces the default authorities instead of adding to them, so a connection succeeds only if its
// certificate chains to one of the given ones. The trust cases depend on this: system authorities
// in the list would blur what was proved.
QSslConfiguration trusting(const QList<QSslCertificate> &cas)
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setCaCertificates(cas); // nothing but the given authorities
    return conf;
}

// Decodes the middle part of a token without checking its signature, which is enough to read the
// claims. A text that doesn't have three dot-separated parts gives an empty object.
QJsonObject payloadOf(const QString &jwt)
{
    const QStringList parts = jwt.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return {};
    return QJsonDocument::fromJson(
               QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
        .object();
}

} // namespace

// The cases share one server, started in initTestCase and stopped in cleanupTestCase, and Qt Test
// runs them in the order of declaration. Faults, the clock and the handshake record live in that
// server, so a case that changes them affects those after it. Cases about start options or other
// seeds start a server of their own.
class TestDevserver : public QObject {
    Q_OBJECT

    std::unique_ptr<Devserver> m_server;
    // Shared by all requests, so connections stay open from one case to the next. A test of
    // certificate checks has to clear the connection cache first.
    QNetworkAccessManager m_nam;
    // The trust used when a request names no other. It is filled in initTestCase once the server
    // has published its authority, so nothing may be sent before that.
    QSslConfiguration m_trustDevkit;
    QString m_seedPath;
    std::unique_ptr<QTemporaryDir> m_seedDir;

    // The one place where requests are made; the helpers below only build the URL and body. A null
    // ssl means the devkit's authority, and authApp = false leaves out the header that the server
    // demands. HTTP errors are not failures here: they come back in the Reply for the case to
    // judge.
    Reply send(const QByteArray &method, const QUrl &url, const QByteArray &body = {}, const QString &token = {},
               const QSslConfiguration *ssl = nullptr, bool authApp = true)
    {
        QNetworkRequest req(url);
        req.setSslConfiguration(ssl ? *ssl : m_trustDevkit);
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        if (authApp)
            req.setRawHeader("AuthApp", "nms_app");
        req.setRawHeader("cookie", token.isEmpty() ? QByteArray() : "access_token=" + token.toUtf8());
        req.setTransferTimeout(15000);
        std::unique_ptr<QNetworkReply> reply(m_nam.sendCustomRequest(req, method, body));
        Reply r;
        // Waiting this way keeps the event loop running, which the network manager needs to make
        // progress. The limit of 20 seconds lies above the transfer timeout of 15, so a stalled
        // transfer is normally ended by Qt first, and this branch is the last resort.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 20000)) {
            reply->abort();
            r.error = QNetworkReply::TimeoutError;
            return r;
        }
        r.error = reply->error();
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = QJsonDocument::fromJson(reply->readAll()).object();
        return r;
    }

    // Sends to a path below the base URL. An empty object is sent as no body at all, not as "{}",
    // so a case that needs an exact or malformed body has to call send directly.
    Reply api(const QByteArray &method, const QString &path, const QJsonObject &body = {}, const QString &token = {})
    {
        return send(method, QUrl(m_server->ready[QStringLiteral("baseUrl")].toString() + path),
                    body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }

    Reply apiGet(const QString &path, const QUrlQuery &query, const QString &token = {})
    {
        QUrl url(m_server->ready[QStringLiteral("baseUrl")].toString() + path);
        url.setQuery(query);
        return send("GET", url, {}, token);
    }

    // The stand-in core's greeting for `privateKey` on a line's handshake port; the answer, or "" after a second.
    static QByteArray handshake(quint16 port, const QString &privateKey)
    {
        // Connecting a UDP socket fixes its peer, so only datagrams from that port are read. The
        // message carries the tag that keyTag makes from the key, and silence for a second gives
        // an empty answer instead of a failure.
        QUdpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.write(QByteArray("corvanet-devcore-hello ") + QByteArray::fromStdString(devkit::keyTag(privateKey.toStdString())));
        if (!socket.waitForReadyRead(1000))
            return {};
        return socket.readAll();
    }

    // Looks a line up in the ready file, because ports are chosen at start and can't be written
    // into the cases. An unknown sn gives an empty object, which line() would turn into port 0.
    QJsonObject lineInfo(const QString &sn)
    {
        for (const auto &v : m_server->ready[QStringLiteral("lines")].toArray())
            if (v[QStringLiteral("sn")].toString() == sn)
                return v.toObject();
        return {};
    }

    // Talks to the line's own port instead of the base URL. No access token goes along: the
    // account, tunnel password and session travel in the query.
    Reply line(const QString &sn, const QString &path, const QUrlQuery &query, const QSslConfiguration *ssl = nullptr)
    {
        const QJsonObject l = lineInfo(sn);
        QUrl url(QStringLiteral("https://127.0.0.1:%1%2").arg(l[QStringLiteral("port")].toInt()).arg(path));
        url.setQuery(query);
        return send("GET", url, {}, {}, ssl);
    }

    static QJsonObject device()
    {
        return {{"clientId", "4c4c4544-test"}, {"osType", "windows"}, {"version", "26.7.0"},
                {"osVersion", "10"}, {"model", "Windows 10 Pro"}};
    }

    // Password sign-in through pre-login and final login: {access, refresh}.
    QPair<QString, QString> signIn(const QString &user, const QString &password, const QString &orgId)
    {
        const Reply pre = api("POST", QStringLiteral("/maxkey/maxkey/api/org_entrance/public/loginV3"),
                              {{"username", user}, {"password", password}});
        const QString authKey = pre.data()[QStringLiteral("authKey")].toString();
        QJsonObject body{{"username", user}, {"password", authKey}, {"mfaKey", ""},
                         {"authType", "confirm_org"}, {"orgId", orgId}};
        // The device fields are merged into the top level of the body, next to the credentials,
        // not nested as an object of their own.
        const QJsonObject dev = device();
        for (auto it = dev.begin(); it != dev.end(); ++it)
            body.insert(it.key(), it.value());
        const Reply fin = api("POST", QStringLiteral("/maxkey/maxkey/api/org_entrance/public/loginV3_confirm_org"), body);
        return {fin.data()[QStringLiteral("accessToken")].toString(), fin.data()[QStringLiteral("refreshToken")].toString()};
    }

    Reply profile(const QString &token)
    {
        return apiGet(QStringLiteral("/vostra/api/vpn-users/serverInfo"),
                      QUrlQuery{{"osType", "windows"}, {"clientId", "4c4c4544-test"}, {"version", "26.7.0"}}, token);
    }

private slots:
    void initTestCase()
    {
#ifdef CORVANET_NO_DEVSERVER
        // A skip in initTestCase skips the remaining cases as well, so none of them runs without a
        // server.
        QSKIP("the devkit is not part of this build (CORVANET_DEVKIT off)");
#endif
        // The folder is a member because later cases start further servers from the same seed
        // file; a local one would delete the seed at the end of this function.
        m_seedDir = std::make_unique<QTemporaryDir>();
        m_seedPath = m_seedDir->filePath(QStringLiteral("seed.json"));
        QFile seed(m_seedPath);
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write(kSeed);
        // Closing flushes the seed to disk before the child process opens it.
        seed.close();

        m_server = std::make_unique<Devserver>();
        // A fault from the command line, on a path no other case uses.
        QVERIFY2(m_server->start(m_seedPath, {QStringLiteral("--fault"), QStringLiteral("401:/proxy/option-fault")}),
                 qPrintable(m_server->output()));
        const auto cas = QSslCertificate::fromPath(m_server->ready[QStringLiteral("caCertificate")].toString());
        // A missing or unreadable file would give an empty list, and each later request would then
        // fail in the TLS handshake. Stopping here names the real cause.
        QCOMPARE(cas.size(), 1);
        m_trustDevkit = trusting(cas);
    }

    void cleanupTestCase()
    {
        // There is no server when initTestCase was skipped or failed before creating it.
        if (!m_server)
            return;
        // The path is asked for while the server still runs. After the stop the file has to be
        // gone, so that nobody reads the ports of a server that has ended.
        const QString readyPath = m_server->dataPath(QStringLiteral("ready.json"));
        QVERIFY2(m_server->stop(), qPrintable(m_server->output()));
        QVERIFY(!QFile::exists(readyPath));
    }

    void readyFileDescribesListeners()
    {
        const QJsonObject &r = m_server->ready;
        QVERIFY(r[QStringLiteral("port")].toInt() > 0);
        // The base URL ends in /proxy. The admin hooks lie outside that prefix, which is why the
        // cases build their URLs from the port alone.
        QCOMPARE(r[QStringLiteral("baseUrl")].toString(),
                 QStringLiteral("https://127.0.0.1:%1/proxy").arg(r[QStringLiteral("port")].toInt()));
        // One entry for each line of kSeed: L1, L2 and BUSY. Adding a line to the seed changes
        // this count and the one in the round trip.
        QCOMPARE(r[QStringLiteral("lines")].toArray().size(), 3);
        for (const auto &l : r[QStringLiteral("lines")].toArray())
            QVERIFY(l[QStringLiteral("port")].toInt() > 0);
        QVERIFY(QFile::exists(r[QStringLiteral("updateSigningPublicKey")].toString()));
    }

    void preLogin_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        // On refusals the -1 is a mere filler: preLogin returns before it looks at this column or
        // at the names.
        QTest::addColumn<int>("matchTenant");
        QTest::addColumn<QStringList>("orgNames");
        QTest::newRow("one company") << QByteArray(R"({"username":"solo","password":"solo1234"})") << 0 << 1
                                     << QStringList{QStringLiteral("Acme 北京")};
        // This account belongs to organisations of two tenants. The answer then gives just the
        // count, 2, and the list of organisations has to be empty.
        QTest::newRow("several companies") << QByteArray(R"({"username":"multi","password":"multi123"})") << 0 << 2
                                           << QStringList{};
        QTest::newRow("wrong password") << QByteArray(R"({"username":"solo","password":"nope"})") << 500210 << -1
                                        << QStringList{};
        QTest::newRow("unknown user") << QByteArray(R"({"username":"ghost","password":"x"})") << 800012 << -1
                                      << QStringList{};
        // The seed gives this account a null password. An empty password must not count as equal
        // to it, so the answer is the same code as for a wrong password.
        QTest::newRow("messenger-only account") << QByteArray(R"({"username":"wx","password":""})") << 500210 << -1
                                                << QStringList{};
        QTest::newRow("password missing") << QByteArray(R"({"username":"solo"})") << 400 << -1 << QStringList{};
        // A number where text is expected is refused as a malformed request, code 400, and not
        // converted and compared as a password.
        QTest::newRow("password not text") << QByteArray(R"({"username":"solo","password":1234})") << 400 << -1
                                           << QStringList{};
        QTest::newRow("unknown authType") << QByteArray(R"({"username":"solo","password":"1","authType":"fax"})")
                                          << 400 << -1 << QStringList{};
        QTest::newRow("body not JSON") << QByteArray("username=solo") << 400 << -1 << QStringList{};
        QTest::newRow("body a list") << QByteArray("[1,2]") << 400 << -1 << QStringList{};
    }
    void preLogin()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(int, matchTenant);
        QFETCH(QStringList, orgNames);
        // The body goes out through send as raw bytes, since api takes a QJsonObject and could not
        // produce the rows that are not JSON or hold a list.
        const Reply r = send("POST",
                             QUrl(m_server->ready[QStringLiteral("baseUrl")].toString() +
                                  QStringLiteral("/maxkey/maxkey/api/org_entrance/public/loginV3")),
                             body);
        // Pre-login reports refusals in the body's code while the HTTP status stays 200, even for
        // a malformed request. A client that looked only at the status would take them for
        // success.
        QCOMPARE(r.status, 200);
        QCOMPARE(r.code(), code);
        if (code != 0) {
            QVERIFY(!r.body[QStringLiteral("msg")].toString().isEmpty());
            return;
        }
        QCOMPARE(r.data()[QStringLiteral("matchTenant")].toInt(), matchTenant);
        QVERIFY(r.data()[QStringLiteral("authKey")].toString().size() > 8);
        QStringList names;
        for (const auto &o : r.data()[QStringLiteral("orgInfoList")].toArray())
            names << o[QStringLiteral("name")].toString();
        QCOMPARE(names, orgNames); // login answers carry names in plain
    }

    void requestWithoutAuthAppIsRefused()
    {
        // The credentials are right, so the missing header is the one reason left for a refusal.
        // This one does show in the HTTP status, unlike a wrong password.
        const Reply r = send("POST",
                             QUrl(m_server->ready[QStringLiteral("baseUrl")].toString() +
                                  QStringLiteral("/maxkey/maxkey/api/org_entrance/public/loginV3")),
                             R"({"username":"solo","password":"solo1234"})", {}, nullptr, false);
        QCOMPARE(r.status, 403);
        QVERIFY(r.code() != 0);
    }

    void tenantLookupScramblesNames()
    {
        const Reply r = apiGet(QStringLiteral("/maxkey/maxkey/api/org/public/getByTenantCode"),
                               QUrlQuery{{"tenantCode", QString::fromStdString(corvanet::scrambler::encodeStr("acme"))}});
        QCOMPARE(r.code(), 0);
        const QJsonArray orgs = r.data().toArray();
        QCOMPARE(orgs.size(), 2);
        QStringList plain;
        for (const auto &o : orgs) {
            const std::string scrambled = o[QStringLiteral("name")].toString().toStdString();
            // A scrambled name is 7 clear characters plus 32 hex digits per block. "Acme 北京" is 11
            // bytes in UTF-8; with the 7 prefix bytes that makes 18, padded to 32 bytes, so 64
            // digits and 71 characters in all.
            QVERIFY(scrambled.size() > 7 && (scrambled.size() - 7) % 32 == 0);
            plain << QString::fromStdString(corvanet::scrambler::decodeStr(scrambled));
        }
        // The comparison includes the order, which has to be that of the seed.
        QCOMPARE(plain, (QStringList{QStringLiteral("Acme 北京"), QStringLiteral("Acme 企业微信")}));
        QCOMPARE(orgs[1][QStringLiteral("orgType")].toString(), QStringLiteral("thirdParty"));
        QCOMPARE(orgs[1][QStringLiteral("accessAuthBaseVO")][QStringLiteral("channelType")].toString(),
                 QStringLiteral("WX_PROVIDER"));
    }

    void tenantLookupRefusals_data()
    {
        QTest::addColumn<QString>("tenantCode");
        QTest::addColumn<int>("code");
        // The code is properly scrambled, so it decodes and the lookup itself fails. The other two
        // rows fail earlier, in decoding: "acme" is shorter than the 7-character prefix, and
        // "0011" is just 2 bytes of a 16-byte block.
        QTest::newRow("unknown tenant") << QString::fromStdString(corvanet::scrambler::encodeStr("nope")) << 8002008;
        QTest::newRow("plain, not scrambled") << QStringLiteral("acme") << 400;
        QTest::newRow("hex of the wrong length") << QStringLiteral("abcdefg0011") << 400;
    }
    void tenantLookupRefusals()
    {
        QFETCH(QString, tenantCode);
        QFETCH(int, code);
        const Reply r = apiGet(QStringLiteral("/maxkey/maxkey/api/org/public/getByTenantCode"),
                               QUrlQuery{{"tenantCode", tenantCode}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.code(), code);
    }

    void profileNeedsValidToken()
    {
        const auto [access, refresh] = signIn(QStringLiteral("solo"), QStringLiteral("solo1234"), QStringLiteral("org-a"));
        QVERIFY(!access.isEmpty() && !refresh.isEmpty());
        const QJsonObject claims = payloadOf(access);
        // The difference of the two claims is the access lifetime from the seed, 600 seconds.
        // Comparing them with each other keeps this machine's clock out of the test.
        QCOMPARE(claims[QStringLiteral("exp")].toInteger() - claims[QStringLiteral("iat")].toInteger(), 600);

        const Reply ok = profile(access);
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.code(), 0);
        QCOMPARE(ok.data()[QStringLiteral("username")].toString(), QStringLiteral("solo"));
        QCOMPARE(ok.data()[QStringLiteral("vpnUserName")].toString(), QStringLiteral("solo.vpn"));
        // The profile's password field carries the seed's vpnPassword, not the password used to
        // sign in. The allocate call needs this one.
        QCOMPARE(ok.data()[QStringLiteral("password")].toString(), QStringLiteral("tp-solo"));
        QCOMPARE(ok.data()[QStringLiteral("tenantCode")].toString(), QStringLiteral("acme"));

        QCOMPARE(profile({}).status, 401);
        QString forged = access;
        // Changes the last character but one, because the very last of a base64url text can hold
        // bits that decoding drops, and a change there might leave the signature the same. The
        // choice between A and B makes sure that the character really differs.
        forged[forged.size() - 2] = forged[forged.size() - 2] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        QCOMPARE(profile(forged).status, 401);
        QCOMPARE(profile(refresh).status, 401); // a refresh token is no access token
    }

    // Follows one session through its whole life: allocate, check, configuration, handshake,
    // release, and then the same calls again to see them refused. Each step uses values from the
    // one before, so the order can't be changed.
    void allocateSecondAuthReleaseRoundTrip()
    {
        const QString token = signIn(QStringLiteral("solo"), QStringLiteral("solo1234"), QStringLiteral("org-a")).first;
        const Reply list = apiGet(QStringLiteral("/vostra/api/vpn-users/client/auth/getEnableVpnConfig"),
                                  QUrlQuery{{"osType", "windows"}}, token);
        QCOMPARE(list.code(), 0);
        const QJsonArray lines = list.data()[QStringLiteral("serverList")].toArray();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0][QStringLiteral("sn")].toString(), QStringLiteral("L1"));
        // The list gives the port as text while the ready file has a number, hence the conversion.
        // It is the port that the HTTPS calls of line() go to, not the seed's wgUdpPort.
        QCOMPARE(lines[0][QStringLiteral("wgPort")].toString(), QString::number(lineInfo(QStringLiteral("L1"))[QStringLiteral("port")].toInt()));

        // The endpoints spell the same things differently: device_id here and in the release,
        // deviceID and sessionId in the check, session_id in the release. The spellings are part
        // of what is tested and must not be unified.
        const QUrlQuery alloc{{"username", "solo.vpn"}, {"password", "tp-solo"}, {"device_id", "4c4c4544-test"}, {"wg_id", "wg0"}};
        const Reply a = line(QStringLiteral("L1"), QStringLiteral("/allocate"), alloc);
        QCOMPARE(a.code(), 0);
        const QJsonObject key = a.data().toObject();
        // Both keys are base64 text that has to decode to 32 bytes, the size of a WireGuard key.
        for (const char *k : {"client_private_key", "server_public_key"})
            QCOMPARE(QByteArray::fromBase64(key[QLatin1String(k)].toString().toLatin1()).size(), 32);
        const QString session = key[QStringLiteral("session_id")].toString();
        QVERIFY(!session.isEmpty());

        const QUrlQuery check{{"username", "solo.vpn"}, {"password", "tp-solo"}, {"deviceID", "4c4c4544-test"},
                              {"sessionId", session}, {"wg_id", "wg0"}};
        QCOMPARE(line(QStringLiteral("L1"), QStringLiteral("/secondAuth"), check).code(), 0);

        // Version 0 is below the configVersion 2 that the seed gives L1, so the server answers
        // result 1 with version 2 and a full configuration. The keys must be those just allocated,
        // because the server ties them to the session.
        QJsonObject sync{{"sn", "L1"},
                         {"privateKey", key[QStringLiteral("client_private_key")]},
                         {"publicKey", key[QStringLiteral("server_public_key")]},
                         {"version", 0},
                         {"serverIp", "127.0.0.1"},
                         {"tunIp", key[QStringLiteral("client_ip")]},
                         {"appVersion", "26.7.0"},
                         {"shellListenPort", 52899},
                         {"directList", "127.0.0.1"}};
        const Reply fresh = api("POST", QStringLiteral("/vostra/api/v1/config/sync"), sync, token);
        QCOMPARE(fresh.code(), 0);
        QCOMPARE(fresh.data()[QStringLiteral("result")].toInt(), 1);
        QCOMPARE(fresh.data()[QStringLiteral("version")].toInt(), 2);
        const QJsonObject config = fresh.data()[QStringLiteral("singBoxConfig")].toObject();
        const QJsonObject tun = config[QStringLiteral("inbounds")][0].toObject();
        QCOMPARE(tun[QStringLiteral("type")].toString(), QStringLiteral("tun"));
        QCOMPARE(tun[QStringLiteral("tag")].toString(), QStringLiteral("tun-inbound"));
        const QJsonObject ep = config[QStringLiteral("endpoints")][0].toObject();
        QCOMPARE(ep[QStringLiteral("type")].toString(), QStringLiteral("wireguard"));
        // The endpoint has to hold the client's private key and its peer the server's public key.
        // Exchanged or stale keys would still look well formed, so both are compared with the
        // allocation.
        QCOMPARE(ep[QStringLiteral("private_key")].toString(), key[QStringLiteral("client_private_key")].toString());
        const QJsonObject peer = ep[QStringLiteral("peers")][0].toObject();
        QCOMPARE(peer[QStringLiteral("public_key")].toString(), key[QStringLiteral("server_public_key")].toString());
        // Without real peers the line's peer is its handshake port on loopback.
        QCOMPARE(peer[QStringLiteral("address")].toString(), QStringLiteral("127.0.0.1"));
        const quint16 handshakePort = quint16(peer[QStringLiteral("port")].toInt());
        QVERIFY(handshakePort != 0 && handshakePort != 51999);
        // The answer names the session, which proves that the key in the configuration leads back
        // to this very allocation.
        QCOMPARE(handshake(handshakePort, ep[QStringLiteral("private_key")].toString()), QByteArray("live ") + session.toUtf8());
        // One single rule has to name both the tun inbound and the endpoint's tag; two rules with
        // one half each would leave the traffic without a way into the tunnel.
        bool routed = false;
        for (const auto &rule : config[QStringLiteral("route")][QStringLiteral("rules")].toArray())
            routed |= rule[QStringLiteral("inbound")].toArray().contains(QStringLiteral("tun-inbound")) &&
                      rule[QStringLiteral("outbound")].toString() == ep[QStringLiteral("tag")].toString();
        QVERIFY(routed);

        // With the client's version equal to the server's, the answer is still a success, but
        // result is 0 and the configuration is left out. A client must therefore keep the one it
        // has.
        sync[QStringLiteral("version")] = 2;
        const Reply current = api("POST", QStringLiteral("/vostra/api/v1/config/sync"), sync, token);
        QCOMPARE(current.code(), 0);
        QCOMPARE(current.data()[QStringLiteral("result")].toInt(), 0);
        QVERIFY(!current.data().toObject().contains(QStringLiteral("singBoxConfig")));

        const QUrlQuery rel{{"username", "solo.vpn"}, {"device_id", "4c4c4544-test"}, {"wg_id", "wg0"}, {"session_id", session}};
        const Reply released = line(QStringLiteral("L1"), QStringLiteral("/release"), rel);
        QCOMPARE(released.status, 200);
        QCOMPARE(released.code(), 0);

        // The session is gone: the check answers 200 with a refusal, and the
        // released keys no longer get a configuration.
        const Reply after = line(QStringLiteral("L1"), QStringLiteral("/secondAuth"), check);
        QCOMPARE(after.status, 200);
        QVERIFY(after.code() != 0);
        // Back to version 0, the request that got a configuration before the release. The session
        // is the only thing that has changed, so the refusal must come from that.
        sync[QStringLiteral("version")] = 0;
        QVERIFY(api("POST", QStringLiteral("/vostra/api/v1/config/sync"), sync, token).code() != 0);
        // A configuration started with the released key finds no live session,
        // and both handshakes are on record.
        QCOMPARE(handshake(handshakePort, ep[QStringLiteral("private_key")].toString()), QByteArray("stale"));
        const QJsonArray handshakes =
            send("GET", QUrl(QStringLiteral("https://127.0.0.1:%1/devkit/admin/handshakes")
                                  .arg(m_server->ready[QStringLiteral("port")].toInt()))).data().toArray();
        // Counted from the end, because the record may hold earlier handshakes. The last but one
        // is the live greeting with its session, and the last is the stale one, whose session_id
        // is null.
        QVERIFY(handshakes.size() >= 2);
        QCOMPARE(handshakes[handshakes.size() - 2][QStringLiteral("session_id")].toString(), session);
        QCOMPARE(handshakes.last()[QStringLiteral("sn")].toString(), QStringLiteral("L1"));
        QVERIFY(handshakes.last()[QStringLiteral("session_id")].isNull());
    }

    void allocationRefusals_data()
    {
        QTest::addColumn<QString>("sn");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("wgId");
        QTest::addColumn<int>("code");
        // The credentials in this row are right; the authBusy flag of the line in the seed causes
        // the refusal. The code is checked exactly because it has to be told apart from a wrong
        // password, 501, and a bad request, 400.
        QTest::newRow("auth busy") << QStringLiteral("BUSY") << QStringLiteral("tp-solo") << QStringLiteral("wg0") << 5111018;
        QTest::newRow("wrong tunnel password") << QStringLiteral("L1") << QStringLiteral("bad") << QStringLiteral("wg0") << 501;
        QTest::newRow("other wg_id") << QStringLiteral("L1") << QStringLiteral("tp-solo") << QStringLiteral("wg9") << 400;
    }
    void allocationRefusals()
    {
        QFETCH(QString, sn);
        QFETCH(QString, password);
        QFETCH(QString, wgId);
        QFETCH(int, code);
        const Reply r = line(sn, QStringLiteral("/allocate"),
                             QUrlQuery{{"username", "solo.vpn"}, {"password", password}, {"device_id", "d"}, {"wg_id", wgId}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.code(), code);
    }

    void ownCaLineIsTrustedOnlyThroughItsCertificate()
    {
        const QString token = signIn(QStringLiteral("solo"), QStringLiteral("solo1234"), QStringLiteral("org-a")).first;
        const Reply list = apiGet(QStringLiteral("/vostra/api/vpn-users/client/auth/getEnableVpnConfig"),
                                  QUrlQuery{{"osType", "windows"}}, token);
        QString pem;
        // Only L2 has ownCa in the seed. The other lines must leave the field empty, since a
        // certificate there would tell the client to trust something it doesn't need.
        for (const auto &l : list.data()[QStringLiteral("serverList")].toArray()) {
            const QString ca = l[QStringLiteral("caCertificate")].toString();
            if (l[QStringLiteral("sn")].toString() == QStringLiteral("L2"))
                pem = ca;
            else
                QVERIFY(ca.isEmpty());
        }
        const auto lineCa = QSslCertificate::fromData(pem.toLatin1());
        QCOMPARE(lineCa.size(), 1);
        const QSslConfiguration viaLineCa = trusting(lineCa);
        // Kept-alive connections are reused whatever the request's trust
        // settings, so every check starts from a new handshake.
        m_nam.clearConnectionCache();
        // Trust is tested in both directions: L2 fails under the devkit's authority, L1 fails
        // under L2's, and L2 succeeds with its own. The last check shows that the first failure
        // was about trust and not about a line that is down.
        QCOMPARE(line(QStringLiteral("L2"), QStringLiteral("/"), {}).error, QNetworkReply::SslHandshakeFailedError);
        m_nam.clearConnectionCache();
        QCOMPARE(line(QStringLiteral("L1"), QStringLiteral("/"), {}, &viaLineCa).error,
                 QNetworkReply::SslHandshakeFailedError);
        m_nam.clearConnectionCache();
        QCOMPARE(line(QStringLiteral("L2"), QStringLiteral("/"), {}, &viaLineCa).code(), 0);
    }

    // Faults per path: set through the admin hook (checked, counted, limited,
    // per line) or on the command line.
    void faultsSpoilOnlyTheirPath()
    {
        // The one given on the command line (initTestCase).
        QCOMPARE(apiGet(QStringLiteral("/option-fault"), {}).status, 401);

        const QUrl hook(QStringLiteral("https://127.0.0.1:%1/devkit/admin/fault").arg(m_server->ready[QStringLiteral("port")].toInt()));
        // One mistake per entry: a path without its leading slash, an unknown fault, an unknown
        // line, a count of zero, and a body that is a list. The hook answers with a real HTTP 400,
        // unlike the API, which puts the code in the body.
        for (const char *bad : {R"({"path": "allocate", "fault": "500"})", R"({"path": "/allocate", "fault": "slow"})",
                                R"({"path": "/allocate", "fault": "500", "line": "NOPE"})",
                                R"({"path": "/allocate", "fault": "500", "times": 0})", R"([1])"})
            QCOMPARE(send("POST", hook, bad).status, 400);

        const QUrlQuery query{{"username", "solo.vpn"}, {"password", "tp-solo"}, {"device_id", "d"}, {"wg_id", "wg0"}};
        // The rule is bound to L1 and to one use. BUSY therefore still gives its own refusal, the
        // first call to L1 gets the 500, and the second call is answered normally.
        QCOMPARE(send("POST", hook, R"({"path": "/allocate", "fault": "500", "line": "L1", "times": 1})").code(), 0);
        QCOMPARE(line(QStringLiteral("BUSY"), QStringLiteral("/allocate"), query).code(), 5111018); // another line
        QCOMPARE(line(QStringLiteral("L1"), QStringLiteral("/allocate"), query).status, 500);
        const Reply after = line(QStringLiteral("L1"), QStringLiteral("/allocate"), query); // used up
        QCOMPARE(after.status, 200);
        QCOMPARE(after.code(), 0);
        // A used-up rule stays in the list, with hits 1 and remaining 0, so a test can still ask
        // afterwards whether its fault was really met.
        QJsonObject rule;
        for (const QJsonValue &r : send("GET", hook).data()[QStringLiteral("rules")].toArray())
            if (r[QStringLiteral("path")].toString() == QStringLiteral("/allocate"))
                rule = r.toObject();
        QCOMPARE(rule[QStringLiteral("hits")].toInt(), 1);
        QCOMPARE(rule[QStringLiteral("remaining")].toInt(), 0);

        // "wrongtypes" passes the request on and spoils the real answer.
        QCOMPARE(send("POST", hook, R"({"path": "/allocate", "fault": "wrongtypes"})").code(), 0);
        const Reply spoiled = line(QStringLiteral("L1"), QStringLiteral("/allocate"), query);
        QCOMPARE(spoiled.code(), 0);
        // Fields that are normally text arrive as numbers while the code still says success. A
        // client that trusts the code alone would go on to read a session_id of the wrong type.
        QVERIFY(spoiled.data()[QStringLiteral("session_id")].isDouble());
        QVERIFY(spoiled.body[QStringLiteral("msg")].isDouble());
        // Clearing also removes the rule from the command line: its path gave 401 at the top of
        // this case and gives a plain 404 at the end. Anything that relies on that rule has to run
        // before this point.
        QCOMPARE(send("POST", hook, R"({"clear": true})").code(), 0);
        QVERIFY(send("GET", hook).data()[QStringLiteral("rules")].toArray().isEmpty());
        QCOMPARE(line(QStringLiteral("L1"), QStringLiteral("/allocate"), query).status, 200);
        QCOMPARE(apiGet(QStringLiteral("/option-fault"), {}).status, 404);
    }

    // Moves the server's clock, so it runs after the cases that need fresh tokens.
    void refreshRotatesAndExpiredAccessGets401()
    {
        const auto [access, refresh] = signIn(QStringLiteral("solo"), QStringLiteral("solo1234"), QStringLiteral("org-a"));
        const QString path = QStringLiteral("/maxkey/maxkey/authz/oauth/v20/lk_token");
        const QJsonObject body{{"grantType", "refresh_token"}, {"refreshToken", refresh}};

        const Reply first = api("POST", path, body, access);
        QCOMPARE(first.code(), 0);
        const QString access2 = first.data()[QStringLiteral("access_token")].toString();
        const QString refresh2 = first.data()[QStringLiteral("refresh_token")].toString();
        QVERIFY(!access2.isEmpty() && access2 != access);
        QVERIFY(!refresh2.isEmpty() && refresh2 != refresh);
        QCOMPARE(profile(access2).code(), 0);
        // Sends the first refresh token a second time. The refusal must leave the newer refresh2
        // valid, as the exchange further down shows.
        QVERIFY(api("POST", path, body, access).code() != 0); // a used refresh token is spent

        const QUrl clock(QStringLiteral("https://127.0.0.1:%1/devkit/admin/clock").arg(m_server->ready[QStringLiteral("port")].toInt()));
        // One second more than the 600-second access lifetime, and far below the 86400 seconds of
        // the refresh token, so just the access token expires. The shared server keeps the shifted
        // clock for the rest of the run.
        QCOMPARE(send("POST", clock, R"({"advanceSeconds": 601})").code(), 0);
        QCOMPARE(profile(access2).status, 401);

        // The refresh token outlives the access token, even one sent with an
        // expired access token in the cookie.
        const Reply second = api("POST", path, {{"grantType", "refresh_token"}, {"refreshToken", refresh2}}, access2);
        QCOMPARE(second.status, 200);
        QCOMPARE(second.code(), 0);
        QCOMPARE(profile(second.data()[QStringLiteral("access_token")].toString()).code(), 0);
    }

    void shippedSeedStarts()
    {
        // A second server beside the shared one, possible because each takes free ports and a data
        // folder of its own. It is started from the seed that ships with the devkit, which kSeed
        // doesn't cover.
        Devserver shipped;
        QVERIFY2(shipped.start(QStringLiteral(CORVANET_DEVSERVER_SEED)), qPrintable(shipped.output()));
        const QJsonArray lines = shipped.ready[QStringLiteral("lines")].toArray();
        QVERIFY(lines.size() >= 5);
        int ownCa = 0;
        for (const auto &l : lines)
            ownCa += l[QStringLiteral("ownCa")].toBool();
        // Exactly one line with its own authority is required, not at least one, so that the
        // shipped seed offers both kinds of line.
        QCOMPARE(ownCa, 1);
        QVERIFY2(shipped.stop(), qPrintable(shipped.output()));
    }

    void badSeedIsRefusedAtStart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("seed.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The host is outside the loopback range. As the seed also has no accounts, the check of
        // the output for "host" makes sure that the server refused it for the intended reason.
        f.write(R"({"accounts": [], "lines": [{"sn": "X", "host": "10.0.0.1"}]})");
        f.close();
        Devserver bad;
        QVERIFY(!bad.start(path));
        QCOMPARE(bad.process().exitCode(), 2);
        QVERIFY(bad.output().contains(QStringLiteral("host")));
    }

    // The update archive carries the package scripts/package.sh built when
    // it is given one, else the small stand-in; either is signed with the
    // key the devserver publishes.
    void updateArchiveHoldsTheGivenPackage_data()
    {
        QTest::addColumn<bool>("givePackage");
        QTest::newRow("stand-in") << false;
        QTest::newRow("built package") << true;
    }
    void updateArchiveHoldsTheGivenPackage()
    {
        QFETCH(bool, givePackage);
        QTemporaryDir dir;
        // Shaped like a Debian package; bigger than one read chunk of the check.
        const QByteArray built = QByteArray("!<arch>\ndebian-binary   ") + QByteArray(300 * 1024, 'd');
        const QString builtPath = dir.filePath(QStringLiteral("corvanet_26.7.0_amd64.deb"));
        QStringList extra;
        if (givePackage) {
            QVERIFY(corvanet::test::writeFile(builtPath, built));
            extra << QStringLiteral("--update-package") << builtPath;
        }
        Devserver s;
        QVERIFY2(s.start(QStringLiteral(CORVANET_DEVSERVER_SEED), extra), qPrintable(s.output()));
        const QString entry = givePackage ? QStringLiteral("installer/corvanet_26.7.0_amd64.deb")
                                          : QStringLiteral("installer/corvanet_27.0.0_amd64.deb");
        QCOMPARE(s.ready[QStringLiteral("updateInstaller")].toString(), entry);
        QCOMPARE(s.ready[QStringLiteral("updatePackage")].toString(), givePackage ? builtPath : QString());

        const QString unpacked = dir.filePath(QStringLiteral("unpacked"));
        const QString package =
            corvanet::UpdateInstaller::unzipFile(s.ready[QStringLiteral("updateArchive")].toString(), unpacked,
                                                 QStringLiteral(".deb"));
        // The returned path keeps the archive's installer folder below the target, so the entry
        // name from the ready file can simply be appended.
        QCOMPARE(package, unpacked + QLatin1Char('/') + entry);
        const QByteArray shipped = corvanet::test::readFile(package);
        if (givePackage)
            QCOMPARE(shipped, built);
        else
            QVERIFY(shipped.startsWith("CORVANET TEST INSTALLER PACKAGE"));
        // The key comes from the same server run that signed the package. The unpacked copy is
        // what gets verified, so a byte damaged in packing or unpacking would show here too.
        const corvanet::LinuxCodeTrust trust(
            corvanet::test::readFile(s.ready[QStringLiteral("updateSigningPublicKey")].toString()));
        const auto verdict = trust.verify(package);
        QVERIFY2(verdict.trusted, qPrintable(verdict.reason));
        QVERIFY2(s.stop(), qPrintable(s.output()));
    }

    void missingUpdatePackageIsRefused()
    {
        Devserver s;
        QVERIFY(!s.start(m_seedPath, {QStringLiteral("--update-package"), QStringLiteral("/nonexistent/corvanet.deb")}));
        QCOMPARE(s.process().exitCode(), 2);
        QVERIFY(s.output().contains(QStringLiteral("/nonexistent/corvanet.deb")));
    }

    void nonLoopbackHostIsRefused()
    {
        Devserver exposed;
        QVERIFY(!exposed.start(m_seedPath, {QStringLiteral("--host"), QStringLiteral("0.0.0.0")}));
        QCOMPARE(exposed.process().exitCode(), 2);
    }
};

CORVANET_TEST_GUILESS_MAIN(TestDevserver)
#include "tst_devserver.moc"

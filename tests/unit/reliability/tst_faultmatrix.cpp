// Every backend operation of the catalogue and every access-server operation,
// sent through the client's own request pipeline (Api / HttpClient,
// AccessServerApi / AccessServerClient, and the core callers that store what
// an answer carries) against corvanet-devserver, once unspoiled and once for
// each fault the devserver can put on a path: no answer until the time-out,
// a body cut off halfway, a reset connection, HTTP 401, 400, 500 and 204, a
// body that is not JSON, JSON whose members have the wrong types, "data"
// missing or null, a body over the 16 MiB cap and a redirect to another host.
//
// Each cell checks what the user is shown (the recording UiPort), where the
// navigator was sent, what became of the tokens, what the operation (or its
// caller) yields or stores, how many requests reached the path, that a
// redirect was never followed, and that the event loop kept running while
// the client waited. The expected outcome of a cell is derived from rules,
// not listed cell by cell: the pipeline's handling of the fault, then the
// caller's handling of the answer the pipeline hands on.
//
// Set CORVANET_FAULT_MATRIX_TABLE=<file> to have the run write the outcome
// table (Markdown) docs/reliability.md shows.

#include "core/api/Api.h"
#include "core/api/HttpClient.h"
#include "core/crypto/Scrambler.h"
#include "core/logging/AppLogger.h"
#include "core/settings/CustomSet.h"
#include "core/signin/FetchInfo.h"
#include "core/signin/OrganizeList.h"
#include "core/storage/Config.h"
#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"
#include "core/storage/UserInfo.h"
#include "core/tunnel/AccessServerApi.h"
#include "core/tunnel/AccessServerClient.h"
#include "core/tunnel/AppCheck.h"
#include "core/tunnel/ConnectRecord.h"
#include "core/tunnel/ServerConfigKey.h"
#include "core/tunnel/Servers.h"
#include "core/update/VersionCheck.h"
#include "core/util/Clock.h"
#include "core/util/Timing.h"
#include "support/DevServer.h"
#include "support/FakeProcessLister.h"
#include "support/FakeUiPort.h"
#include "support/TestEnv.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <map>
#include <memory>

using namespace corvanet;
using namespace corvanet::test;

// Named, not anonymous: test files are compiled in batches.
namespace faultmatrix {

// ---- the faults ------------------------------------------------------------------

enum class Fault { Ok, Hang, Truncate, Reset, S401, S400, S500, S204, NotJson, WrongTypes, NoData, NullData, Oversize, Redirect };

struct FaultInfo {
    Fault fault;
    const char *devserverName; // the devserver's name of the fault ("" = none)
    const char *column;        // heading in the table
};

const FaultInfo kFaultColumns[] = {
    {Fault::Ok, "", "unspoiled"},          {Fault::Hang, "hang", "no answer"},
    {Fault::Truncate, "truncate", "half body"}, {Fault::Reset, "reset", "reset"},
    {Fault::S401, "401", "401"},           {Fault::S400, "400", "400"},
    {Fault::S500, "500", "500"},           {Fault::S204, "204", "204"},
    {Fault::NotJson, "notjson", "not JSON"}, {Fault::WrongTypes, "wrongtypes", "wrong types"},
    {Fault::NoData, "nodata", "no data"},  {Fault::NullData, "nulldata", "data null"},
    {Fault::Oversize, "oversize", "> 16 MiB"}, {Fault::Redirect, "redirect", "redirect"},
};

// Faults after which nothing that looks like an answer reaches the client.
bool isTransport(Fault f)
{
    return f == Fault::Hang || f == Fault::Truncate || f == Fault::Reset || f == Fault::Oversize;
}

// Faults whose answer the backend pipeline hands on as a response (status 200).
bool isResponse(Fault f)
{
    return f == Fault::Ok || f == Fault::NotJson || f == Fault::WrongTypes || f == Fault::NoData
           || f == Fault::NullData;
}

// ---- the operations ----------------------------------------------------------------

// Who interprets the answer in the row.
enum class Caller {
    Pipeline,      // Api only: the response or nothing
    Refresh,       // Config::updateToken -> Api.refreshToken
    FetchInfo,     // the sign-in completion -> Api.getUserInfo
    Servers,       // Servers::build -> Api.getServerList (5 attempts)
    Records,       // ConnectRecord::build -> Api.getAccountRecord
    AppCheck,      // AppCheck::check -> Api.getUserClientConfig
    VersionCheck,  // checkVersion -> Api.versionCheck
    Allocate,      // AccessServerApi::getConfigKey
    SecondAuth,    // AccessServerApi::checkSessionIdAvailable
    Release,       // AccessServerApi::disconnectServer
};

struct Row {
    const char *name; // the operation as the catalogue names it
    QString path;     // as the server sees it
    Caller caller;
    bool messages = true; // showErrMsg of the request
    const char *account = "alice";
};

const QString kProxy = QStringLiteral("/proxy");

const QList<Row> &rows()
{
    static const QList<Row> all = {
        {"Api.refreshToken", kProxy + "/maxkey/maxkey/authz/oauth/v20/lk_token", Caller::Refresh},
        {"Api.preLogin", kProxy + "/maxkey/maxkey/api/org_entrance/public/loginV3", Caller::Pipeline},
        {"Api.getOrgListByAuthKey", kProxy + "/maxkey/maxkey/api/org_entrance/public/loginV3_check_tenant",
         Caller::Pipeline},
        {"Api.getIsOtpEnabled", kProxy + "/maxkey/maxkey/api/org_entrance/public/loginV3_check_mfa", Caller::Pipeline},
        {"Api.orgFinalLogin", kProxy + "/maxkey/maxkey/api/org_entrance/public/loginV3_confirm_org", Caller::Pipeline},
        {"Api.verifyOtp", kProxy + "/maxkey/maxkey/api/org_entrance/public/loginV3_verify_mfa", Caller::Pipeline},
        {"Api.getOrgByTenantCode", kProxy + "/maxkey/maxkey/api/org/public/getByTenantCode", Caller::Pipeline},
        {"Api.getQrLoginKey", kProxy + "/maxkey/maxkey/api/social/public/qrlogin/get_key", Caller::Pipeline},
        {"Api.qrLogin", kProxy + "/maxkey/maxkey/api/social/public/qrlogin/callback", Caller::Pipeline},
        {"Api.sendSim", kProxy + "/message/api/sms/out/app/sendMessage", Caller::Pipeline},
        {"Api.getUserInfo", kProxy + "/vostra/api/vpn-users/serverInfo", Caller::FetchInfo},
        {"Api.changePwd", kProxy + "/vostra/api/vpn-users/client/changePassword", Caller::Pipeline, true, "bob"},
        {"Api.changePwdByCode", kProxy + "/vostra/api/vpn-users/client/changePasswordByCode", Caller::Pipeline, true,
         "13800138001"},
        {"Api.getServerList", kProxy + "/vostra/api/vpn-users/client/auth/getEnableVpnConfig", Caller::Servers, false},
        {"Api.getConnectCount", kProxy + "/vostra/api/vpn-users/client/auth/getConnectCount", Caller::Pipeline},
        {"Api.getAccountRecord", kProxy + "/vostra/api/vpn-point-stats/client/getAccountRecord", Caller::Records},
        {"Api.getConfig", kProxy + "/vostra/api/v1/config/sync", Caller::Pipeline},
        {"Api.getUserClientConfig", kProxy + "/vostra/api/v1/config/user-client", Caller::AppCheck, true, "paula"},
        {"Api.sendLogEmail", kProxy + "/vostra/api/vpn-client-logs/public/upClientLog", Caller::Pipeline},
        {"Api.versionCheck", kProxy + "/vostra/api/app-ver-settings/public/check/v1", Caller::VersionCheck, false},
        {"Api.getConfigKey (/allocate)", QStringLiteral("/allocate"), Caller::Allocate},
        {"Api.checkSessionIdAvailable (/secondAuth)", QStringLiteral("/secondAuth"), Caller::SecondAuth},
        {"Api.disconnectServer (/release)", QStringLiteral("/release"), Caller::Release},
    };
    return all;
}

bool isAccessRow(const Row &row)
{
    return row.caller == Caller::Allocate || row.caller == Caller::SecondAuth || row.caller == Caller::Release;
}

const QString kLine = QStringLiteral("CN-SH-01");
const QString kBusy = QStringLiteral("Server Busy");
const QString kUnknown = QStringLiteral("Unknown mistake");
const QString kLoginInvalid = QStringLiteral("Login invalid");
const QString kEnter = QStringLiteral("EnterScreen");

// ---- outcomes ------------------------------------------------------------------------

struct Outcome {
    QStringList errors; // error messages shown, in order
    QStringList routes; // where the navigator was sent, in order
    QString tokens;     // "kept", "cleared" or "replaced"
    QString result;     // what the operation or its caller yields or stores (see legend)
    int hits = -1;      // requests that reached the spoiled path (-1: not counted)
    // Qt sends a request again, up to three times per connection, when the
    // connection is reset before any answer: the expected hits are then a
    // range (-1: exactly `hits`).
    int maxHits = -1;

    bool operator==(const Outcome &o) const
    {
        auto within = [](const Outcome &range, int value) { return value >= range.hits && value <= range.maxHits; };
        const bool hitsMatch = o.maxHits >= 0 ? within(o, hits) : maxHits >= 0 ? within(*this, o.hits) : hits == o.hits;
        return errors == o.errors && routes == o.routes && tokens == o.tokens && result == o.result && hitsMatch;
    }
    QString describe() const
    {
        return QStringLiteral("errors=[%1] routes=[%2] tokens=%3 result=%4 hits=%5%6")
            .arg(errors.join(QStringLiteral(" | ")).replace(QLatin1Char('\n'), QLatin1Char(' ')), routes.join(','),
                 tokens, result)
            .arg(hits)
            .arg(maxHits < 0 ? QString() : QStringLiteral("..%1").arg(maxHits));
    }
};

// What the caller makes of an answer the pipeline handed on (a 200 response).
QString callerResult(const Row &row, Fault f)
{
    switch (row.caller) {
    case Caller::Pipeline:
        return QStringLiteral("R");
    case Caller::Refresh:
        return QStringLiteral("-");
    case Caller::FetchInfo:
        return f == Fault::Ok ? QStringLiteral("P") : QStringLiteral("0");
    case Caller::Servers:
        // "code" 0 and a list of lines; a line with members of another type
        // fails the whole list; no "code" 0 or no list is an empty list.
        return f == Fault::Ok ? QStringLiteral("D+") : f == Fault::WrongTypes ? QStringLiteral("E") : QStringLiteral("D0");
    case Caller::Records:
        // "data" must be an array; unreadable records are left out.
        return f == Fault::Ok ? QStringLiteral("D+") : f == Fault::WrongTypes ? QStringLiteral("D0") : QStringLiteral("E");
    case Caller::AppCheck:
        // Only a readable "enable": true asks for applications (none run here).
        return f == Fault::Ok ? QStringLiteral("block") : QStringLiteral("pass");
    case Caller::VersionCheck:
        // The devserver offers an optional update; an answer without a "data"
        // object raises an error to the start-up routine, which reports it.
        if (f == Fault::Ok)
            return QStringLiteral("offer");
        return f == Fault::WrongTypes ? QStringLiteral("0") : QStringLiteral("X");
    default:
        return QString();
    }
}

// The result of a row when the pipeline yields nothing.
QString failureResult(const Row &row)
{
    switch (row.caller) {
    case Caller::Pipeline:
    case Caller::FetchInfo:
    case Caller::VersionCheck:
        return QStringLiteral("0");
    case Caller::Refresh:
        return QStringLiteral("-");
    case Caller::Servers:
    case Caller::Records:
        return QStringLiteral("D0");
    case Caller::AppCheck:
        return QStringLiteral("pass");
    default:
        return QString();
    }
}

Outcome expectedBackend(const Row &row, Fault f)
{
    Outcome e;
    e.tokens = QStringLiteral("kept");
    // The line list tries five times while the pipeline yields nothing, but
    // not again once a 401 has signed the user out.
    const int attempts = row.caller == Caller::Servers && !isResponse(f) && f != Fault::S401 ? 5 : 1;
    e.hits = f == Fault::Ok ? -1 : attempts;
    if (f == Fault::Reset)
        e.maxHits = 4 * attempts;
    auto shown = [&](const QString &text) {
        if (row.messages)
            for (int i = 0; i < attempts; ++i)
                e.errors << text;
    };
    if (isResponse(f)) {
        e.result = callerResult(row, f);
        if (row.caller == Caller::Refresh && f == Fault::Ok)
            e.tokens = QStringLiteral("replaced");
        if (row.caller == Caller::FetchInfo) {
            if (f == Fault::Ok) {
                e.routes << QStringLiteral("ConnectScreen");
            } else {
                e.errors << kUnknown; // "code" 0 without a readable profile, or no "code" and no "msg"
                e.tokens = QStringLiteral("cleared"); // the sign-in did not finish
            }
        }
        return e;
    }
    e.result = failureResult(row);
    // A profile step without an answer ends the sign-in too.
    if (row.caller == Caller::FetchInfo)
        e.tokens = QStringLiteral("cleared");
    if (f == Fault::S401) {
        // Whatever the options: signed out, back to the entry screen.
        e.tokens = QStringLiteral("cleared");
        for (int i = 0; i < attempts; ++i) {
            e.errors << kLoginInvalid;
            e.routes << kEnter;
        }
    } else if (isTransport(f)) {
        shown(kBusy);
    } else if (f == Fault::S204) {
        shown(kUnknown);
    } else {
        const int status = f == Fault::S400 ? 400 : f == Fault::S500 ? 500 : 302;
        shown(kUnknown + QStringLiteral("\nCode:") + QString::number(status));
    }
    return e;
}

Outcome expectedAccess(const Row &row, Fault f)
{
    Outcome e;
    e.tokens = QStringLiteral("kept");
    e.hits = f == Fault::Ok ? -1 : 1;
    if (f == Fault::Reset)
        e.maxHits = 4;
    // A request fails without an answer of status 200..299: time-out, network
    // error, a body cut off or over the cap, or any other status (a refused
    // redirect included).
    const bool failed = !(isResponse(f) || f == Fault::S204);
    switch (row.caller) {
    case Caller::Allocate:
        if (failed) {
            e.errors << kBusy;
            e.result = QStringLiteral("0");
        } else if (f == Fault::Ok) {
            e.result = QStringLiteral("keys");
        } else if (f == Fault::WrongTypes) {
            // "code" 0 with "data": handed on, and refused by the strict reading
            // of ServerConfigKey in the caller.
            e.result = QStringLiteral("unreadable");
        } else {
            e.result = QStringLiteral("0"); // no JSON object, or no "data": nothing, silently
        }
        break;
    case Caller::SecondAuth:
        // Only an answer of status 200 with another "code" ends the session;
        // every spoiled answer here keeps "code" 0 or fails.
        e.result = QStringLiteral("true");
        break;
    case Caller::Release:
        e.result = failed ? QStringLiteral("false") : QStringLiteral("true");
        break;
    default:
        break;
    }
    return e;
}

Outcome expected(const Row &row, Fault f)
{
    return isAccessRow(row) ? expectedAccess(row, f) : expectedBackend(row, f);
}

// The short code of a cell in the documentation table.
QString cellCode(const Outcome &o)
{
    QString shown;
    QMap<QString, int> counts;
    QStringList order;
    for (const QString &e : o.errors) {
        QString c;
        if (e == kBusy)
            c = QStringLiteral("B");
        else if (e == kLoginInvalid)
            c = QStringLiteral("L");
        else if (e == kUnknown)
            c = QStringLiteral("U");
        else if (e.startsWith(kUnknown + QStringLiteral("\nCode:")))
            c = QStringLiteral("U") + e.mid(kUnknown.size() + 6);
        else
            c = QStringLiteral("?");
        if (!counts.contains(c))
            order << c;
        ++counts[c];
    }
    for (const QString &c : order)
        shown += (shown.isEmpty() ? QString() : QStringLiteral("+")) + c
                 + (counts[c] > 1 ? QStringLiteral("×%1").arg(counts[c]) : QString());
    if (shown.isEmpty())
        shown = QStringLiteral("–");
    QString result = o.result;
    if (result == QLatin1String("0"))
        result = QStringLiteral("∅");
    if (o.tokens == QLatin1String("replaced"))
        result = QStringLiteral("T");
    else if (o.tokens == QLatin1String("cleared") && result == QLatin1String("-"))
        result = QStringLiteral("∅");
    else if (result == QLatin1String("-"))
        result = QStringLiteral("∅");
    return shown + QStringLiteral(" ") + result;
}

// Observed outcomes by row and column, for the table.
std::map<QString, std::map<QString, QString>> &table()
{
    static std::map<QString, std::map<QString, QString>> t;
    return t;
}

struct Pair {
    QString access;
    QString refresh;
};


class FaultMatrixTest : public QObject {
    Q_OBJECT

    // The "no answer" cells' limit: fast enough for 23 of them. The others
    // get the roomy one, so an ordinary exchange on a busy machine is never
    // taken for a time-out.
    static constexpr auto kShortTimeout = std::chrono::milliseconds(700);
    static constexpr auto kRoomyTimeout = std::chrono::milliseconds(15000);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DevServer> m_server;
    Timing m_timing = Timing::fast();
    std::unique_ptr<Platform> m_platform;
    ManualClock m_clock;
    std::unique_ptr<AppLogger> m_logger;
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<Config> m_config;
    std::unique_ptr<CustomSet> m_customSet;
    FakeUiPort m_ui;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<UserInfo> m_userInfo;
    std::unique_ptr<Api> m_api;
    std::unique_ptr<OrganizeList> m_organizeList;
    std::unique_ptr<AccessServerClient> m_accessClient;
    std::unique_ptr<AccessServerApi> m_access;
    FakeProcessLister m_processes;
    QNetworkAccessManager m_adminNam;

    ServerItem m_line;
    std::map<QString, QString> m_passwords; // sign-in passwords that change in the run

    // ---- the devserver's admin hooks --------------------------------------------------

    QJsonObject admin(const QByteArray &method, const QString &what, const QJsonObject &body = {})
    {
        QNetworkRequest req(QUrl(QStringLiteral("https://%1/devkit/admin/%2").arg(m_server->apiHost(), what)));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromPath(m_server->caFile()));
        req.setSslConfiguration(ssl);
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        req.setTransferTimeout(15000);
        std::unique_ptr<QNetworkReply> reply(m_adminNam.sendCustomRequest(
            req, method, method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact)));
        if (!finished(reply.get()))
            return {};
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

    // Waits for the reply without polling (QTest::qWaitFor sleeps in steps of
    // 10 ms, which a thousand small requests would feel).
    static bool finished(QNetworkReply *reply)
    {
        if (!reply->isFinished()) {
            QEventLoop loop;
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return reply->isFinished();
    }

    // Takes every fault off and, unless `fault` is empty, puts this one on.
    bool setOnlyFault(const Row &row, const char *fault)
    {
        QJsonObject body{{QStringLiteral("clear"), true}};
        if (*fault) {
            body[QStringLiteral("path")] = row.path;
            body[QStringLiteral("fault")] = QString::fromLatin1(fault);
        }
        if (isAccessRow(row))
            body[QStringLiteral("line")] = kLine;
        return admin("POST", QStringLiteral("fault"), body).value(QStringLiteral("code")).toInt(-1) == 0;
    }

    QJsonObject faultTable() { return admin("GET", QStringLiteral("fault")).value(QStringLiteral("data")).toObject(); }

    // ---- unspoiled requests that set a cell up -----------------------------------

    template<typename T> T wait(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }

    Json body(const std::optional<HttpResponse> &r) { return r ? r->body : Json(); }

    Json device()
    {
        return Json{{"clientId", ss(m_config->clientId)}, {"osType", ss(m_config->osType)},
                    {"version", ss(Api::clientVersion())}, {"osVersion", ss(m_config->osVersion)},
                    {"model", ss(m_config->model)}};
    }

    QString authKey(const QString &user, const QString &password)
    {
        const Json b = body(wait(m_api->preLogin(Json{{"username", ss(user)}, {"password", ss(password)}})));
        return b.value("code", -1) == 0 ? qs(b["data"].value("authKey", "")) : QString();
    }

    QString mfaKey()
    {
        const QString key = authKey(QStringLiteral("olga"), QStringLiteral("olga1234"));
        const Json b = body(wait(m_api->getIsOtpEnabled(Json{{"authKey", ss(key)}, {"orgId", "org-secura-vault"}})));
        return qs(b["data"].value("mfaKey", ""));
    }

    // A fresh token pair of an account with a one-company or "corva" sign-in.
    Pair signIn(const QString &user)
    {
        QStringList candidates{m_passwords[user]};
        if (user == QLatin1String("bob"))
            candidates << QStringLiteral("bob54321") << QStringLiteral("bob12345");
        if (user == QLatin1String("13800138001"))
            candidates << QStringLiteral("carol321") << QStringLiteral("carol123");
        for (const QString &password : candidates) {
            const QString key = authKey(user, password);
            if (key.isEmpty())
                continue;
            m_passwords[user] = password;
            if (user == QLatin1String("bob"))
                wait(m_api->getOrgListByAuthKey(Json{{"tenantCode", "corva"}, {"authKey", ss(key)}}));
            Json req = device();
            req.update(Json{{"username", ss(user)}, {"password", ss(key)}, {"mfaKey", ""},
                            {"authType", "confirm_org"}, {"orgId", "org-corva-hq"}});
            const Json b = body(wait(m_api->orgFinalLogin(req)));
            if (b.value("code", -1) != 0)
                return {};
            return {qs(b["data"].value("accessToken", "")), qs(b["data"].value("refreshToken", ""))};
        }
        return {};
    }

    std::optional<ServerConfigKey> allocate()
    {
        const std::optional<Json> data =
            wait(m_access->getConfigKey(m_line, QStringLiteral("alice.vpn"), QStringLiteral("tunnel-alice")));
        if (!data)
            return std::nullopt;
        return ServerConfigKey::fromJson(*data);
    }

    QString latestCode(const QString &to)
    {
        const QJsonArray sent = admin("GET", QStringLiteral("outbox")).value(QStringLiteral("data")).toArray();
        QString code;
        for (const QJsonValue &v : sent)
            if (v[QStringLiteral("to")].toString() == to)
                code = v[QStringLiteral("code")].toString();
        return code;
    }

    QString otherPassword(const QString &user)
    {
        const QString current = m_passwords[user];
        if (user == QLatin1String("bob"))
            return current == QLatin1String("bob12345") ? QStringLiteral("bob54321") : QStringLiteral("bob12345");
        return current == QLatin1String("carol123") ? QStringLiteral("carol321") : QStringLiteral("carol123");
    }

    // ---- one cell ---------------------------------------------------------------------

    // Sends the row's operation; its result code (see the legend).
    QString run(const Row &row, bool real)
    {
        const QString none = QStringLiteral("0");
        auto response = [&](QCoro::Task<std::optional<HttpResponse>> task) {
            return wait(std::move(task)) ? QStringLiteral("R") : none;
        };
        switch (row.caller) {
        case Caller::Refresh: {
            // A tenth of the token's lifetime has passed: the next request refreshes.
            m_clock.advanceMs(400'000);
            m_config->updateToken();
            if (!m_config->isRefreshing)
                return QStringLiteral("no refresh started");
            if (!QTest::qWaitFor([&] { return !m_config->isRefreshing; }, 20000))
                return QStringLiteral("refresh never ended");
            return QStringLiteral("-");
        }
        case Caller::FetchInfo: {
            QSignalSpy stored(m_userInfo.get(), &UserInfo::changed);
            bool hidden = false;
            wait(fetchInfo(m_ui, [&hidden] { hidden = true; }, *m_api, *m_config, *m_userInfo, *m_organizeList));
            if (!hidden)
                return QStringLiteral("loading indicator left up");
            return stored.count() == 1 ? QStringLiteral("P") : none;
        }
        case Caller::Servers: {
            Servers servers(*m_api, *m_prefs, m_timing);
            const QList<ServerItem> list = wait(servers.build());
            if (servers.state() == Servers::State::Error)
                return QStringLiteral("E");
            return list.isEmpty() ? QStringLiteral("D0") : QStringLiteral("D+");
        }
        case Caller::Records: {
            ConnectRecord records(*m_api);
            const QList<RecordItem> list = wait(records.build());
            if (records.state() == ConnectRecord::State::Error)
                return QStringLiteral("E");
            return list.isEmpty() ? QStringLiteral("D0") : QStringLiteral("D+");
        }
        case Caller::AppCheck: {
            AppCheck check(*m_api, &m_processes, m_clock, m_timing);
            return wait(check.check()).passed ? QStringLiteral("pass") : QStringLiteral("block");
        }
        case Caller::VersionCheck:
            // What the start-up routine's detach() sees: an offer, nothing, or
            // an error it reports to the log.
            return wait([](Api &api, UiPort *ui) -> QCoro::Task<QString> {
                try {
                    const auto offer = co_await checkVersion(api, [ui] { return ui; });
                    co_return offer ? QStringLiteral("offer") : QStringLiteral("0");
                } catch (const std::exception &) {
                    co_return QStringLiteral("X");
                }
            }(*m_api, &m_ui));
        case Caller::Allocate: {
            const std::optional<Json> data =
                wait(m_access->getConfigKey(m_line, QStringLiteral("alice.vpn"), QStringLiteral("tunnel-alice")));
            if (!data)
                return none;
            try {
                ServerConfigKey::fromJson(*data);
                return QStringLiteral("keys");
            } catch (const std::invalid_argument &) {
                return QStringLiteral("unreadable");
            }
        }
        case Caller::SecondAuth:
        case Caller::Release:
            break; // set up before the fault went on (see prepareAccess)
        case Caller::Pipeline:
            break;
        }

        const QString name = QString::fromLatin1(row.name);
        if (name == QLatin1String("Api.preLogin"))
            return response(m_api->preLogin(Json{{"username", "alice"}, {"password", "alice123"}}));
        if (name == QLatin1String("Api.getOrgListByAuthKey"))
            return response(m_api->getOrgListByAuthKey(Json{{"tenantCode", "corva"}, {"authKey", ss(m_prepared)}}));
        if (name == QLatin1String("Api.getIsOtpEnabled"))
            return response(m_api->getIsOtpEnabled(Json{{"authKey", ss(m_prepared)}, {"orgId", "org-secura-vault"}}));
        if (name == QLatin1String("Api.orgFinalLogin")) {
            Json req = device();
            req.update(Json{{"username", "alice"}, {"password", ss(m_prepared)}, {"mfaKey", ""},
                            {"authType", "confirm_org"}, {"orgId", "org-corva-hq"}});
            return response(m_api->orgFinalLogin(req));
        }
        if (name == QLatin1String("Api.verifyOtp"))
            return response(m_api->verifyOtp(Json{{"mfaKey", ss(m_prepared)}, {"captcha", "246810"}}));
        if (name == QLatin1String("Api.getOrgByTenantCode"))
            return response(m_api->getOrgByTenantCode(qs(scrambler::encodeStr("corva"))));
        if (name == QLatin1String("Api.getQrLoginKey"))
            return response(m_api->getQrLoginKey(QStringLiteral("org-chatco-wx")));
        if (name == QLatin1String("Api.qrLogin")) {
            Json req = device();
            const QStringList parts = m_prepared.split(QLatin1Char(' '));
            req.update(Json{{"code", ss(parts.value(0))}, {"receipt", ss(parts.value(1))}});
            return response(m_api->qrLogin(req));
        }
        if (name == QLatin1String("Api.sendSim"))
            return response(m_api->sendSim(Json{{"to", "dave@corvanet.test"}, {"purpose", 31}}));
        if (name == QLatin1String("Api.changePwd")) {
            const QString next = otherPassword(QStringLiteral("bob"));
            const QString result = response(m_api->changePwd(
                Json{{"newPassword", ss(next)}, {"oldPassword", ss(m_passwords[QStringLiteral("bob")])}}));
            if (real)
                m_passwords[QStringLiteral("bob")] = next; // signIn() tries both when it did not take
            return result;
        }
        if (name == QLatin1String("Api.changePwdByCode")) {
            const QString user = QStringLiteral("13800138001");
            const QString next = otherPassword(user);
            const QString result = response(m_api->changePwdByCode(
                Json{{"purpose", 17}, {"code", ss(m_prepared)}, {"receiver", ss(user)}, {"newPassword", ss(next)}}));
            if (real)
                m_passwords[user] = next;
            return result;
        }
        if (name == QLatin1String("Api.getConnectCount"))
            return response(m_api->getConnectCount());
        if (name == QLatin1String("Api.getConfig")) {
            Json req{{"sn", ss(kLine)},
                     {"privateKey", ss(m_preparedKey.client_private_key)},
                     {"publicKey", ss(m_preparedKey.server_public_key)},
                     {"version", "0"},
                     {"serverIp", "127.0.0.1"},
                     {"tunIp", ss(m_preparedKey.client_ip.isEmpty() ? QStringLiteral("10.100.0.2") : m_preparedKey.client_ip)},
                     {"appVersion", ss(Api::clientVersion())},
                     {"shellListenPort", 18080},
                     {"directList", "127.0.0.1"}};
            return response(m_api->getConfig(req));
        }
        if (name == QLatin1String("Api.sendLogEmail")) {
            Json req{{"logStr", "[INFO] fault matrix"}, {"version", ss(Api::clientVersion())},
                     {"osType", ss(m_config->osType)}, {"clientId", ss(m_config->clientId)},
                     {"osDetail", "Windows 10 Pro"}, {"username", "alice"}};
            return response(m_api->sendLogEmail(req));
        }
        return QStringLiteral("unknown row");
    }

    // Access rows that need a session: allocated before the fault goes on.
    QString runAccess(const Row &row, const QString &sessionId)
    {
        if (row.caller == Caller::SecondAuth)
            return wait(m_access->checkSessionIdAvailable(m_line, QStringLiteral("alice.vpn"),
                                                          QStringLiteral("tunnel-alice"), sessionId))
                       ? QStringLiteral("true")
                       : QStringLiteral("false");
        return wait(m_access->disconnectServer(m_line, QStringLiteral("alice.vpn"), sessionId)) ? QStringLiteral("true")
                                                                                               : QStringLiteral("false");
    }

    QString m_prepared;             // a key or code the row's request needs
    ServerConfigKey m_preparedKey; // an allocation for the configuration request
    std::map<QString, Pair> m_pairs; // token pairs by account, while they are valid

    // A token pair of the account: the one from an earlier cell while the
    // backend still takes it, else a fresh sign-in.
    Pair pairFor(const QString &account, bool fresh)
    {
        if (!fresh) {
            const auto it = m_pairs.find(account);
            if (it != m_pairs.end())
                return it->second;
        }
        const Pair pair = signIn(account);
        m_pairs[account] = pair;
        return pair;
    }

    // Gets what the row's request needs from the real endpoints (unspoiled);
    // false when that failed.
    bool prepare(const Row &row, bool real)
    {
        const QString name = QString::fromLatin1(row.name);
        m_prepared = QStringLiteral("unused");
        m_preparedKey = {};
        if (!real)
            return true; // the request never reaches the endpoint
        if (name == QLatin1String("Api.getOrgListByAuthKey")) {
            m_prepared = authKey(QStringLiteral("bob"), m_passwords[QStringLiteral("bob")]);
        } else if (name == QLatin1String("Api.getIsOtpEnabled")) {
            m_prepared = authKey(QStringLiteral("olga"), QStringLiteral("olga1234"));
        } else if (name == QLatin1String("Api.orgFinalLogin")) {
            m_prepared = authKey(QStringLiteral("alice"), QStringLiteral("alice123"));
        } else if (name == QLatin1String("Api.verifyOtp")) {
            m_prepared = mfaKey();
        } else if (name == QLatin1String("Api.qrLogin")) {
            const Json key = body(wait(m_api->getQrLoginKey(QStringLiteral("org-chatco-wx"))));
            const QString receipt = qs(key["data"].value("receipt", ""));
            QNetworkRequest req(QUrl(QStringLiteral("https://%1/devkit/messenger/scan?receipt=%2&mode=json")
                                         .arg(m_server->apiHost(), receipt)));
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.setCaCertificates(QSslCertificate::fromPath(m_server->caFile()));
            req.setSslConfiguration(ssl);
            std::unique_ptr<QNetworkReply> reply(m_adminNam.get(req));
            if (!finished(reply.get()))
                return false;
            const QJsonObject scan = QJsonDocument::fromJson(reply->readAll()).object();
            const QString code =
                QUrlQuery(QUrl(scan.value(QStringLiteral("redirect")).toString())).queryItemValue(QStringLiteral("code"));
            m_prepared = code.isEmpty() || receipt.isEmpty() ? QString() : code + QLatin1Char(' ') + receipt;
        } else if (name == QLatin1String("Api.changePwdByCode")) {
            wait(m_api->sendSim(Json{{"to", "13800138001"}, {"purpose", 17}}));
            m_prepared = latestCode(QStringLiteral("13800138001"));
        } else if (name == QLatin1String("Api.getConfig")) {
            const auto key = allocate();
            if (!key)
                return false;
            m_preparedKey = *key;
        }
        return !m_prepared.isEmpty();
    }

private slots:
    void initTestCase()
    {
        if (!DevServer::available())
            QSKIP("corvanet-devserver is not part of this build (CORVANET_DEVKIT off)");
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_server = std::make_unique<DevServer>();
        // An optional update on offer, so the version check has something to find.
        QVERIFY2(m_server->start(QStringLiteral(CORVANET_DEVSERVER_SEED),
                                 {QStringLiteral("--update-mode"), QStringLiteral("optional")}),
                 qPrintable(m_server->output()));

        m_timing.backendTimeout = kRoomyTimeout;
        m_timing.accessServerTimeout = kRoomyTimeout;
        m_timing.releaseTimeout = kRoomyTimeout;
        m_clock.setMs(QDateTime::currentMSecsSinceEpoch());
        m_platform = std::make_unique<Platform>(fakePlatform(m_dir->path()));
        m_logger = std::make_unique<AppLogger>(*m_platform->paths);
        m_logger->setConsoleSink([](const QString &) {});
        m_prefs = std::make_unique<PreferenceStore>(QDir(m_dir->path()).filePath(QStringLiteral("AppData/prefs.json")));
        m_config = std::make_unique<Config>(*m_prefs, *m_platform->deviceInfo, *m_platform->dataProtection,
                                            *m_platform->paths, m_clock, *m_logger);
        m_customSet = std::make_unique<CustomSet>(*m_prefs, *m_platform->paths);
        QCoro::waitFor(m_config->init());
        m_ui.chinese = false;
        m_http = std::make_unique<HttpClient>(*m_config, *m_customSet, *m_logger, m_timing,
                                              [this]() -> UiPort * { return &m_ui; });
        m_http->setExtraCaFiles({m_server->caFile()});
        m_http->setDefaultHost(m_server->apiHost());
        m_userInfo = std::make_unique<UserInfo>(*m_config);
        m_api = std::make_unique<Api>(*m_http, *m_config);
        m_api->attachHolders(*m_userInfo);
        m_organizeList = std::make_unique<OrganizeList>(*m_api, *m_prefs);
        m_accessClient = std::make_unique<AccessServerClient>(m_timing);
        m_accessClient->setExtraCaFiles({m_server->caFile()});
        m_access = std::make_unique<AccessServerApi>(*m_accessClient, *m_config, *m_logger, m_timing,
                                                     [this]() -> UiPort * { return &m_ui; });

        m_passwords[QStringLiteral("bob")] = QStringLiteral("bob12345");
        m_passwords[QStringLiteral("13800138001")] = QStringLiteral("carol123");
        m_passwords[QStringLiteral("alice")] = QStringLiteral("alice123");
        m_passwords[QStringLiteral("paula")] = QStringLiteral("paula123");

        const Pair alice = pairFor(QStringLiteral("alice"), true);
        QVERIFY(!alice.access.isEmpty());
        m_config->setToken(alice.access, alice.refresh);
        const auto list = wait(m_api->getServerList());
        QVERIFY(list && list->isSuccess());
        for (const ServerItem &item : Servers::readServerList(list->data()))
            if (item.sn == kLine)
                m_line = item;
        QCOMPARE(m_line.sn, kLine);
        QVERIFY(m_ui.messages.isEmpty());
    }

    void cleanupTestCase()
    {
        const QString out = qEnvironmentVariable("CORVANET_FAULT_MATRIX_TABLE");
        if (out.isEmpty() || table().empty())
            return;
        QString md = QStringLiteral("| Operation |");
        QString rule = QStringLiteral("|---|");
        for (const FaultInfo &c : kFaultColumns) {
            md += QStringLiteral(" %1 |").arg(QString::fromUtf8(c.column));
            rule += QStringLiteral("---|");
        }
        md += QLatin1Char('\n') + rule + QLatin1Char('\n');
        for (const Row &row : rows()) {
            const auto it = table().find(QString::fromLatin1(row.name));
            if (it == table().end())
                continue;
            md += QStringLiteral("| `%1` |").arg(QString::fromLatin1(row.name));
            for (const FaultInfo &c : kFaultColumns) {
                const auto cell = it->second.find(QString::fromUtf8(c.column));
                md += QStringLiteral(" %1 |").arg(cell == it->second.end() ? QStringLiteral("?") : cell->second);
            }
            md += QLatin1Char('\n');
        }
        QFile f(out);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(md.toUtf8());
    }

    void matrix_data()
    {
        QTest::addColumn<int>("rowIndex");
        QTest::addColumn<int>("faultIndex");
        for (int r = 0; r < rows().size(); ++r)
            for (int c = 0; c < int(std::size(kFaultColumns)); ++c)
                QTest::addRow("%s | %s", rows()[r].name, kFaultColumns[c].column) << r << c;
    }

    void matrix()
    {
        QFETCH(int, rowIndex);
        QFETCH(int, faultIndex);
        const Row &row = rows()[rowIndex];
        const FaultInfo &fault = kFaultColumns[faultIndex];

        // Set-up runs unspoiled with roomy time-outs.
        m_timing.backendTimeout = kRoomyTimeout;
        m_timing.accessServerTimeout = kRoomyTimeout;
        m_timing.releaseTimeout = kRoomyTimeout;
        m_clock.setMs(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(setOnlyFault(row, ""));
        // Cells whose answer comes from the real endpoint need a request it
        // accepts; the others never reach it, so nothing is used up for them.
        const bool real = fault.fault == Fault::Ok || fault.fault == Fault::WrongTypes;
        const QString account = QString::fromLatin1(row.account);
        // A refresh token is good for one refresh; a password change ends the
        // account's earlier tokens.
        const bool fresh = real && (row.caller == Caller::Refresh || account == QLatin1String("bob")
                                    || account == QLatin1String("13800138001"));
        const Pair pair = pairFor(account, fresh);
        QVERIFY2(!pair.access.isEmpty(), row.account);
        m_config->setToken(pair.access, pair.refresh);
        QVERIFY2(prepare(row, real), "the row's request could not be set up");
        QString sessionId;
        if (row.caller == Caller::SecondAuth || row.caller == Caller::Release) {
            const auto key = allocate();
            QVERIFY(key && !key->session_id.isEmpty());
            sessionId = key->session_id;
        }
        m_userInfo->updateInfo(UserInfoType{});
        m_ui.messages.clear();
        m_ui.routes.clear();
        if (fault.fault != Fault::Ok)
            QVERIFY(setOnlyFault(row, fault.devserverName));

        // Only "no answer" waits for the limit; every other cell is answered at
        // once, and a short limit there would turn a slow exchange on a busy
        // machine into a time-out the cell does not expect.
        const auto limit = fault.fault == Fault::Hang ? kShortTimeout : kRoomyTimeout;
        m_timing.backendTimeout = limit;
        m_timing.accessServerTimeout = limit;
        m_timing.releaseTimeout = limit;
        const QString accessBefore = m_config->accessToken;
        const QString refreshBefore = m_config->refreshToken;

        // The event loop must keep turning while the client waits.
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longestGap = 0;
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            longestGap = std::max(longestGap, now - last);
            last = now;
            ++ticks;
        });
        clock.start();
        ticker.start();
        const QString result = (row.caller == Caller::SecondAuth || row.caller == Caller::Release)
                                   ? runAccess(row, sessionId)
                                   : run(row, real);
        ticker.stop();
        const qint64 elapsed = clock.elapsed();
        longestGap = std::max(longestGap, elapsed - last);

        Outcome seen;
        seen.errors = m_ui.texts(QStringLiteral("error"));
        seen.routes = m_ui.routes;
        seen.result = result;
        if (m_config->accessToken.isEmpty() && m_config->refreshToken.isEmpty())
            seen.tokens = QStringLiteral("cleared");
        else if (m_config->accessToken == accessBefore && m_config->refreshToken == refreshBefore)
            seen.tokens = QStringLiteral("kept");
        else
            seen.tokens = QStringLiteral("replaced");
        const QJsonObject faults = faultTable();
        if (fault.fault != Fault::Ok) {
            const QJsonArray rules = faults.value(QStringLiteral("rules")).toArray();
            QCOMPARE(rules.size(), 1);
            seen.hits = rules[0][QStringLiteral("hits")].toInt();
            if (fault.fault == Fault::WrongTypes) {
                // The real endpoint accepted the request: its answer was what got spoiled.
                QCOMPARE(rules[0][QStringLiteral("innerCode")].toInt(-1), 0);
            }
        }
        const Outcome want = expected(row, fault.fault);
        table()[QString::fromLatin1(row.name)][QString::fromUtf8(fault.column)] = cellCode(seen);

        QVERIFY2(seen == want, qPrintable(QStringLiteral("\n   seen: %1\n   want: %2").arg(seen.describe(), want.describe())));
        // Never followed to the other host.
        QCOMPARE(faults.value(QStringLiteral("redirectHits")).toInt(-1), 0);
        // A spinner shown for the request does not stay up.
        if (!m_ui.messages.isEmpty())
            QVERIFY(m_ui.messages.constLast().kind != QLatin1String("spinner"));
        QVERIFY2(longestGap < 1000, qPrintable(QStringLiteral("event loop stalled for %1 ms").arg(longestGap)));
        // And it turned all along: on average at least every quarter second
        // (a 10 ms timer; a loaded machine schedules the test far less often).
        QVERIFY2(ticks >= elapsed / 250, qPrintable(QStringLiteral("%1 timer ticks in %2 ms").arg(ticks).arg(elapsed)));
        // A cell ends within its time-outs: the line list waits five of them.
        QVERIFY2(elapsed < 10000, qPrintable(QStringLiteral("the cell took %1 ms").arg(elapsed)));
    }
};

CORVANET_TEST_GUILESS_MAIN(FaultMatrixTest)

} // namespace faultmatrix

#include "tst_faultmatrix.moc"

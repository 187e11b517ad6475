/*
 * Sends three GET requests to an access server: allocate a key, check a session, release it. Each
 * method builds its query, sends it with the server's own certificate authority and awaits the
 * outcome; two free functions read the bodies of the first two. Failures are treated differently:
 * getConfigKey() tells the user, checkSessionIdAvailable() assumes the session still holds, and
 * disconnectServer() logs and returns false. The client, config, logger and timing are held by
 * reference and must outlive this object and its running requests.
 */
#include "core/tunnel/AccessServerApi.h"

#include "core/logging/AppLogger.h"
#include "core/storage/Config.h"
#include "core/tunnel/AccessServerClient.h"
#include "core/util/UiPort.h"

#include <cmath>

namespace corvanet {

namespace {

// Sent as "wg_id" by all three requests, so the check and the release name the same value as the
// allocation.
const QString kWgId = QStringLiteral("wg0");

// "code" of an access-server answer when it is a whole number.
std::optional<qint64> codeOf(const Json &body)
{
    const auto it = body.find("code");
    if (it == body.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // Takes 501.0 as 501 and refuses 0.5. The limit lies just below 2^53 (about 9.007e15), up
        // to which a double holds whole numbers exactly, so the cast neither rounds nor overflows.
        if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9.0e15)
            return static_cast<qint64>(v);
    }
    return std::nullopt;
}

} // namespace

AllocateAnswer readAllocateAnswer(const QByteArray &body)
{
    AllocateAnswer answer;
    const std::optional<Json> parsed = parseJson(body);
    if (!parsed || !parsed->is_object())
        return answer;
    answer.readable = true;
    answer.code = codeOf(*parsed);
    // An empty optional is not equal to 0, so a body without a usable code, such as {"code": "0"},
    // does not count as success.
    if (answer.code == 0) {
        const auto data = parsed->find("data");
        if (data != parsed->end() && !data->is_null())
            answer.data = *data;
    }
    return answer;
}

SessionCheck readSessionCheckAnswer(const QByteArray &body)
{
    if (body.trimmed().isEmpty())
        return {false, {}}; // answered, but without a body
    const std::optional<Json> parsed = parseJson(body);
    // A body that cannot be understood says nothing about the session: it stays valid, and the
    // problem text is left for the caller to log.
    if (!parsed)
        return {true, QStringLiteral("response body is not JSON")};
    if (parsed->is_null())
        return {false, {}};
    if (!parsed->is_object())
        return {true, QStringLiteral("response body is not a JSON object")};
    // A missing or fractional code compares unequal to 0 as well, so {} and {"code": 1} both give
    // an invalid session.
    return {codeOf(*parsed) == 0, {}};
}

AccessServerApi::AccessServerApi(AccessServerClient &client, Config &config, AppLogger &logger, const Timing &timing,
                                 UiProvider ui)
    : m_client(client), m_config(config), m_logger(logger), m_timing(timing), m_ui(std::move(ui))
{
}

void AccessServerApi::showError(const QString &zh, const QString &en) const
{
    if (UiPort *port = ui())
        port->showError(port->tr2(zh, en));
}

// The parameters are taken by value because the coroutine keeps them in its frame across co_await,
// when a caller's own objects may be gone.
QCoro::Task<std::optional<Json>> AccessServerApi::getConfigKey(ServerItem server, QString vpnUserName,
                                                               QString password)
{
    const QString path = QStringLiteral("/allocate");
    const QList<AccessQueryItem> query{{QStringLiteral("username"), vpnUserName},
                                       {QStringLiteral("password"), password, true},
                                       {QStringLiteral("device_id"), m_config.clientId},
                                       {QStringLiteral("wg_id"), kWgId}};
    // Only this masked text goes to the log. The URL from buildUrl() is for sending and is built
    // separately below.
    const QString masked = AccessServerClient::maskedUrl(server.server, server.wgPort, path, query);
    const QString label = QStringLiteral("获取密钥");
    m_logger.i(QStringLiteral("获取密钥 请求地址：") + masked);

    AccessRequestOptions options;
    options.caCertificate = server.caCertificate;
    const AccessOutcome outcome =
        co_await m_client.get(AccessServerClient::buildUrl(server.server, server.wgPort, path, query), options);

    if (!outcome.ok) {
        showError(QStringLiteral("服务器繁忙"), QStringLiteral("Server Busy"));
        // The response is passed on as it is here; it is dereferenced only after outcome.ok has
        // been checked.
        logAccessHttp(m_logger, label, masked, outcome.response);
        co_return std::nullopt;
    }

    logAccessHttp(m_logger, label, masked, outcome.response);
    AllocateAnswer answer = readAllocateAnswer(outcome.response->body);
    // An unreadable body ends the call without a message to the user; the response has already
    // been logged.
    if (!answer.readable)
        co_return std::nullopt;
    // With code 0 but null or absent "data" this yields nothing too, again without a message, so
    // the caller cannot tell it from a refusal.
    if (answer.code == 0)
        co_return std::move(answer.data);

    // An answer without a whole-number code becomes -1 and lands in the default case with the
    // general message.
    switch (answer.code.value_or(-1)) {
    case 5111016:
        showError(QStringLiteral("超过个人连接数"), QStringLiteral("Exceeding the number of personal connections"));
        break;
    case 5111017:
        showError(QStringLiteral("超过企业连接数"), QStringLiteral("Exceeding the number of enterprise connections"));
        break;
    case 5111018:
        showError(QStringLiteral("auth busy"), QStringLiteral("auth busy"));
        break;
    case 5111020:
        showError(QStringLiteral("当前时间不在允许连接时段内"),
                  QStringLiteral("The current time is outside the permitted connection window."));
        break;
    case 501:
        // The sign-out happens even when there is no screen. With one, the move to the entry
        // screen comes before the message.
        m_config.clearToken();
        if (UiPort *port = ui()) {
            port->goTo(QStringLiteral("EnterScreen"));
            port->showError(port->tr2(QStringLiteral("登录失效"), QStringLiteral("Login invalid")));
        }
        break;
    default:
        showError(QStringLiteral("获取密钥失败"), QStringLiteral("Failed to obtain key"));
        break;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> AccessServerApi::checkSessionIdAvailable(ServerItem server, QString vpnUserName, QString password,
                                                           QString sessionId)
{
    // This request spells its parameters "deviceID" and "sessionId", where the other two use
    // "device_id" and the release uses "session_id". Code shared between them would have to keep
    // the difference.
    const QList<AccessQueryItem> query{{QStringLiteral("username"), vpnUserName},
                                       {QStringLiteral("password"), password, true},
                                       {QStringLiteral("deviceID"), m_config.clientId},
                                       {QStringLiteral("sessionId"), sessionId},
                                       {QStringLiteral("wg_id"), kWgId}};
    AccessRequestOptions options;
    options.caCertificate = server.caCertificate;
    const AccessOutcome outcome = co_await m_client.get(
        AccessServerClient::buildUrl(server.server, server.wgPort, QStringLiteral("/secondAuth"), query), options);

    const QString errorPrefix = QStringLiteral("连通性检测-》服务器连通性错误：");
    if (!outcome.ok) {
        m_logger.i(errorPrefix + outcome.error);
        // No answer does not prove that the session has ended, so an unreachable server does not
        // make it invalid.
        co_return true;
    }
    m_logger.i(QStringLiteral("连通性检测-》服务器连通性：") + QString::number(outcome.response->status));
    // Any other status, such as 500, also leaves the session valid; only the body of a 200 answer
    // can end it.
    if (outcome.response->status != 200)
        co_return true;

    const SessionCheck check = readSessionCheckAnswer(outcome.response->body);
    if (!check.problem.isEmpty())
        m_logger.i(errorPrefix + check.problem);
    co_return check.valid;
}

QCoro::Task<bool> AccessServerApi::disconnectServer(ServerItem server, QString vpnUserName, QString sessionId)
{
    m_logger.i(QStringLiteral("通知主动断开"));
    const QString path = QStringLiteral("/release");
    const QList<AccessQueryItem> query{{QStringLiteral("username"), vpnUserName},
                                       {QStringLiteral("device_id"), m_config.clientId},
                                       {QStringLiteral("wg_id"), kWgId},
                                       {QStringLiteral("session_id"), sessionId}};
    const QString url = AccessServerClient::maskedUrl(server.server, server.wgPort, path, query);

    AccessRequestOptions options;
    options.caCertificate = server.caCertificate;
    // Both limits come from releaseTimeout; the other two requests leave these options at their
    // defaults.
    options.sendTimeout = m_timing.releaseTimeout;
    options.receiveTimeout = m_timing.releaseTimeout;
    const AccessOutcome outcome =
        co_await m_client.get(AccessServerClient::buildUrl(server.server, server.wgPort, path, query), options);
    // Neither the status nor the body is examined, so true means that the server answered, not
    // that it released the session.
    if (outcome.ok) {
        logAccessHttp(m_logger, QStringLiteral("主动断开连接"), url, outcome.response);
        co_return true;
    }
    logAccessHttp(m_logger, QStringLiteral("主动断开连接错误"), url, outcome.response);
    co_return false;
}

} // namespace corvanet

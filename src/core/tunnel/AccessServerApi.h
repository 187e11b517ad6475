#pragma once

#include "core/tunnel/ServerItem.h"
#include "core/util/Json.h"
#include "core/util/Timing.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace corvanet {

class AccessServerClient;
class AppLogger;
class Config;
class UiPort;

// An "/allocate" answer's body, read without throwing.
struct AllocateAnswer {
    bool readable = false;      // the body is a JSON object
    std::optional<qint64> code; // "code" when it is a whole number
    std::optional<Json> data;   // "data" when "code" is 0 and "data" is neither missing nor null
};
AllocateAnswer readAllocateAnswer(const QByteArray &body);

// What the body of a 200 answer of "/secondAuth" says about the session.
struct SessionCheck {
    bool valid = true;
    QString problem; // why the body was not understood (for the log); empty when it was
};
SessionCheck readSessionCheckAnswer(const QByteArray &body);

// The key protocol with a line's access server: allocate a key pair and a
// session, check the session, release it. Each request names the line, so its
// own certificate authority (caCertificate) is trusted for it.
class AccessServerApi {
public:
    // The screen side, looked up when a message is due; null shows nothing.
    using UiProvider = std::function<UiPort *()>;

    AccessServerApi(AccessServerClient &client, Config &config, AppLogger &logger, const Timing &timing,
                    UiProvider ui);

    // "/allocate": the answer's "data" when "code" is 0, else nothing. Refusals
    // and transport failures are reported to the user here; 501 also signs the
    // user out and returns to the entry screen.
    QCoro::Task<std::optional<Json>> getConfigKey(ServerItem server, QString vpnUserName, QString password);

    // "/secondAuth": false only when the server answered 200 with a "code"
    // other than 0 (or without a body); every transport failure counts as a
    // valid session.
    QCoro::Task<bool> checkSessionIdAvailable(ServerItem server, QString vpnUserName, QString password,
                                              QString sessionId);

    // "/release" with the short send/receive limits: true when the server answered.
    QCoro::Task<bool> disconnectServer(ServerItem server, QString vpnUserName, QString sessionId);

private:
    UiPort *ui() const { return m_ui ? m_ui() : nullptr; }
    void showError(const QString &zh, const QString &en) const;

    AccessServerClient &m_client;
    Config &m_config;
    AppLogger &m_logger;
    const Timing &m_timing;
    UiProvider m_ui;
};

} // namespace corvanet

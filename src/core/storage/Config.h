#pragma once

#include "core/util/Json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace corvanet {

class AppLogger;
class Clock;
class DataProtection;
class DeviceInfo;
class PreferenceStore;
class SystemPaths;

// One value of a legacy profile file (user.ini), unscrambled.
struct LegacyProfileValue {
    enum class Field { tenant, user, accessToken, refreshToken };
    Field field;
    QString value;
};
// The values of a legacy profile file in file order: a line holding "Tenant=",
// "Ausr=", "Token1=" or "Token2=" (the first of these it holds) gives that
// field the unscrambled text after the key ("" when it does not unscramble).
// Nothing when the file is not UTF-8 text.
std::optional<QList<LegacyProfileValue>> readLegacyProfile(const QByteArray &bytes);

// Device values, the opened preference store and the session tokens.
class Config : public QObject {
    Q_OBJECT
public:
    struct TokenError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // Sends the refresh request; yields the response body, or nothing when no
    // response arrived.
    using Refresher = std::function<QCoro::Task<std::optional<Json>>()>;

    Config(PreferenceStore &prefs, const DeviceInfo &device, DataProtection &protection, const SystemPaths &paths,
           const Clock &clock, AppLogger &logger, QObject *parent = nullptr);

    // Reads the device values, opens the store (recreating a corrupt one) and
    // loads the tokens. Emits ready() when done.
    QCoro::Task<> init();
    bool isReady() const { return m_ready; }
    void loadInfo();

    void setToken(const QString &access, const QString &refresh);
    // Starts one refresh when a tenth of the token's lifetime has passed.
    void updateToken();
    void clearToken();
    void setRefresher(Refresher refresher) { m_refresher = std::move(refresher); }

    // Reads/writes a secret through data protection. A clear value written by
    // an earlier version is returned as it is.
    QString readSecret(const QString &key) const;
    void writeSecret(const QString &key, const QString &value);

    PreferenceStore &prefs() { return m_prefs; }
    const Clock &clock() const { return m_clock; }

    QString clientId;
    QString osVersion;
    QString model;
    QString osBuildNumber;
    QString osType;
    QString accessToken;
    QString refreshToken;
    bool isRefreshing = false;

    // Payload "exp" of a JWT, in seconds since the epoch. Throws TokenError.
    static qint64 jwtExp(const QString &token);

signals:
    void ready();
    void tokensChanged();

private:
    void openStore();
    void importLegacyProfile();
    QCoro::Task<> runRefresh(quint64 session);

    PreferenceStore &m_prefs;
    const DeviceInfo &m_device;
    DataProtection &m_protection;
    const SystemPaths &m_paths;
    const Clock &m_clock;
    AppLogger &m_logger;
    Refresher m_refresher;
    bool m_ready = false;
    // Changes with every stored or cleared pair; a refresh answer is applied
    // only to the session that asked for it.
    quint64 m_session = 0;
};

} // namespace corvanet

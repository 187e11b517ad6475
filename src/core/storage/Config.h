#pragma once

#include "core/util/Json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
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

    // One value of a group that storeTogether() keeps together.
    struct Entry {
        QString key;
        QVariant value; // a text, or an integer (qint64)
        bool seal = false; // a secret: stored only in protected form
    };

    Config(PreferenceStore &prefs, const DeviceInfo &device, DataProtection &protection, const SystemPaths &paths,
           const Clock &clock, AppLogger &logger, QObject *parent = nullptr);
    ~Config() override;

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
    // an earlier version is returned as it is. Without a usable key the value
    // waits, as storeTogether() says.
    QString readSecret(const QString &key) const;
    void writeSecret(const QString &key, const QString &value);
    // A stored text, or the one that waits to be stored under `key`.
    QString readText(const QString &key) const;

    // Stores the entries as one group. While no data-protection key can seal
    // a secret among them (or other values wait already), the whole group
    // waits in memory instead: reads see it, nothing sealed is overwritten,
    // and the store never mixes it with what an earlier sign-in stored. The
    // key is asked for again, the user is told once (signInNotRemembered),
    // and everything waiting is stored as soon as a key opens.
    void storeTogether(const QList<Entry> &entries);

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

    // Changes with every stored or cleared pair (a sign-in, a refresh, a
    // sign-out): what answers a request of an earlier session is out of date.
    quint64 session() const { return m_session; }

signals:
    void ready();
    void tokensChanged();
    // A sign-in has to wait for a data-protection key and is kept for this run
    // only until one opens. Emitted once per run.
    void signInNotRemembered();

private:
    void openStore();
    void importLegacyProfile();
    QCoro::Task<> runRefresh(quint64 session);
    void sealClearTokens();
    void forgetUnusablePair();
    const Entry *waiting(const QString &key) const;
    void dropWaiting(const QStringList &keys);
    void store(const Entry &entry);
    std::optional<qint64> tokenDuration() const;
    void storeTokenDuration(qint64 seconds);
    void reopenKey();
    void keyOpened();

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
    // A data-protection key seals and opens secrets now.
    bool m_keyOpen = false;
    bool m_reopening = false;
    bool m_toldNotRemembered = false;
    // Values of a sign-in that wait for a key, in the order they were given.
    QList<Entry> m_waiting;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace corvanet

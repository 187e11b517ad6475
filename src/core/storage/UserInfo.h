#pragma once

#include "core/util/Json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace corvanet {

class Config;

// The signed-in user's profile as the backend's profile request returns it.
// Every field is a text; a value the backend did not deliver is "".
struct UserInfoType {
    struct FormatError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    QString name;
    QString username;
    QString password; // credential for the tunnel servers
    QString tenantCode;
    QString vpnUserName;
    QString orgType;
    QString channelType;
    QString customIdent;

    // Reads the profile request's "data": missing or null members become "",
    // except "orgType", which becomes "custom". Throws FormatError when "data"
    // is not an object or a member is present but not a text.
    static UserInfoType fromProfile(const Json &data);
    // The eight members in the record's order.
    Json toJson() const;
    // Textual form; the password is masked.
    QString toString() const;

    bool operator==(const UserInfoType &) const = default;
};

// State holder of the profile (registered by the shell as "userInfoProvider").
// The profile lives in the preference store; the password only in protected
// form (Config::storeTogether), so a restarted client has it without asking the
// backend. Without a data-protection key the profile is kept in memory until
// one opens. A clear password left by an earlier version is used as it is and
// stored protected at the next update.
class UserInfo : public QObject {
    Q_OBJECT
public:
    // Sends the profile request with messages off; yields the response body,
    // or nothing when no response arrived.
    using Fetcher = std::function<QCoro::Task<std::optional<Json>>()>;

    explicit UserInfo(Config &config, QObject *parent = nullptr);

    // The profile, read from the store on first use and after every update.
    const UserInfoType &value();
    // Stores all eight fields, re-reads them from the store and emits changed().
    void updateInfo(const UserInfoType &profile);
    // Asks the backend for the current profile and stores it when the answer's
    // "code" is 0. No answer or another code keeps the stored profile, silently.
    // Throws UserInfoType::FormatError for a member that is not a text (nothing
    // is stored then).
    QCoro::Task<> fetchUserInfo();

    void setFetcher(Fetcher fetcher) { m_fetcher = std::move(fetcher); }

signals:
    void changed(const corvanet::UserInfoType &profile);

private:
    UserInfoType build() const;

    Config &m_config;
    Fetcher m_fetcher;
    std::optional<UserInfoType> m_value;
};

} // namespace corvanet

Q_DECLARE_METATYPE(corvanet::UserInfoType)

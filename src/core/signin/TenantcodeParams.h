#pragma once

#include "core/signin/LoginMethod.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace corvanet {

// Argument of the tenant code screen, built by the quick login screen.
struct TenantcodeParams {
    std::optional<QString> username; // account text; absent on the QR path
    std::optional<QString> authKey;  // the pre-login's "authKey"; absent on the QR path
    LoginMethod loginMethod = LoginMethod::pwd;
    std::optional<QString> channelType; // "WX_PROVIDER", "DINGTALK" or "FEISHU" on the QR path

    bool operator==(const TenantcodeParams &) const = default;
};

} // namespace corvanet

Q_DECLARE_METATYPE(corvanet::TenantcodeParams)

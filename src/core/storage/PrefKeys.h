/*
 * Gives each stored value its key text as a shared constant, so that the code writing a value and
 * the code reading it back agree on the spelling. The text ends up in the file as a member name of
 * PreferenceStore's JSON object; changing it leaves a value stored under the old text unreachable.
 * UserInfo reads and writes the profile keys as one group through Config.
 */
#pragma once

#include <QString>

// Every key of the preference store.
namespace corvanet::PrefKey {

inline const QString SPKey_TOKEN = QStringLiteral("SPKey_TOKEN");
inline const QString SPKey_REFRESHTOKEN = QStringLiteral("SPKey_REFRESHTOKEN");
inline const QString SPKey_TOKENDURATION = QStringLiteral("SPKey_TOKENDURATION");
inline const QString SPKey_ENTERCODE = QStringLiteral("SPKey_ENTERCODE");
inline const QString SPKey_USERNAME = QStringLiteral("SPKey_USERNAME");
inline const QString SPKey_NAME = QStringLiteral("SPKey_NAME");
// UserInfo stores this one with the seal flag and reads it with Config::readSecret(), not
// readText().
inline const QString SPKey_PASSWORD = QStringLiteral("SPKey_PASSWORD");
inline const QString SPKey_TENANTCODE = QStringLiteral("SPKey_TENANTCODE");
inline const QString SPKey_VPNUSERNAME = QStringLiteral("SPKey_VPNUSERNAME");
inline const QString SPKey_ORGTYPE = QStringLiteral("SPKey_ORGTYPE");
inline const QString SPKey_CHANNELTYPE = QStringLiteral("SPKey_CHANNELTYPE");
inline const QString SPKey_CUSTOMIDENT = QStringLiteral("SPKey_CUSTOMIDENT");
inline const QString SPKey_LOCALE = QStringLiteral("SPKey_LOCALE");
inline const QString SPKey_SERVERSN = QStringLiteral("SPKey_SERVERSN");
// Mixed case is part of the key: lookups in the JSON object are case-sensitive.
inline const QString SPKey_SendTime = QStringLiteral("SPKey_SendTime");
inline const QString SPKey_SINGBOXCONFIGLIST = QStringLiteral("SPKey_SINGBOXCONFIGLIST");
inline const QString SPKey_CUSTOMUDPPINGSIZE = QStringLiteral("SPKey_CUSTOMUDPPINGSIZE");
inline const QString SPKey_CUSTOMUDPPINGINTERVAL = QStringLiteral("SPKey_CUSTOMUDPPINGINTERVAL");
inline const QString SPKey_CUSTOMCONFIGTEMP = QStringLiteral("SPKey_CUSTOMCONFIGTEMP");
inline const QString SPKey_CUSTOMAPIBASEURL = QStringLiteral("SPKey_CUSTOMAPIBASEURL");
inline const QString SPKey_CUSTOMSHOWSERVERLISTPING = QStringLiteral("SPKey_CUSTOMSHOWSERVERLISTPING");
inline const QString SPKey_CUSTOMISPROXY = QStringLiteral("SPKey_CUSTOMISPROXY");
inline const QString SPKey_CUSTOMPROXYPORT = QStringLiteral("SPKey_CUSTOMPROXYPORT");
inline const QString SPKey_CUSTOMISPROXYROUTETABLE = QStringLiteral("SPKey_CUSTOMISPROXYROUTETABLE");

} // namespace corvanet::PrefKey

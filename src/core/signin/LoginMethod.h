#pragma once

#include <QMetaType>
#include <QString>

namespace corvanet {

// The three ways of signing in, left to right on the quick login screen's tabs.
enum class LoginMethod {
    pwd,  // account and password
    code, // phone number or e-mail address and a verification code
    qr,   // QR code through a workplace messenger
};

// "LoginMethod.pwd", "LoginMethod.code", "LoginMethod.qr".
QString toString(LoginMethod method);

} // namespace corvanet

Q_DECLARE_METATYPE(corvanet::LoginMethod)

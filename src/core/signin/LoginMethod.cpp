/*
 * Maps each sign-in method to its fixed text; a value outside the enumerators gives a null
 * QString.
 */
#include "core/signin/LoginMethod.h"

namespace corvanet {

QString toString(LoginMethod method)
{
    switch (method) {
    case LoginMethod::pwd: return QStringLiteral("LoginMethod.pwd");
    case LoginMethod::code: return QStringLiteral("LoginMethod.code");
    case LoginMethod::qr: return QStringLiteral("LoginMethod.qr");
    }
    return {};
}

} // namespace corvanet

/*
 * Turns a connection kind into its fixed lower-case name through a plain switch.
 */
#include "platform/ConnectivityInfo.h"

namespace corvanet {

QString connectivityKindName(ConnectivityKind kind)
{
    switch (kind) {
    case ConnectivityKind::wifi:
        return QStringLiteral("wifi");
    case ConnectivityKind::ethernet:
        return QStringLiteral("ethernet");
    case ConnectivityKind::mobile:
        return QStringLiteral("mobile");
    case ConnectivityKind::vpn:
        return QStringLiteral("vpn");
    case ConnectivityKind::bluetooth:
        return QStringLiteral("bluetooth");
    case ConnectivityKind::other:
        return QStringLiteral("other");
    case ConnectivityKind::none:
        return QStringLiteral("none");
    }
    // Reached only by a value outside the enumerators. With no default label in the switch,
    // compilers can warn when a new kind lacks its case.
    return QStringLiteral("other");
}

} // namespace corvanet

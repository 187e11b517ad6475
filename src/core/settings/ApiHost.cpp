/*
 * Checks the text of an API host override and splits it into host and port. Plain searches for
 * common mistakes run first, then one pattern divides the text, and the address and port parts get
 * checks of their own. The first failure decides the result, and parts is written only when all
 * checks pass.
 */
#include "core/settings/ApiHost.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>

namespace corvanet {

ApiHostProblem checkApiHost(const QString &text, ApiHostParts *parts)
{
    // The likely mistakes first, each with its own reason.
    if (text.contains(QLatin1String("://")))
        return ApiHostProblem::scheme;
    if (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\')))
        return ApiHostProblem::path;
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); }))
        return ApiHostProblem::blank;

    // Group 1 is the bracketed address, group 2 the host name and group 3 everything from the
    // colon on. Labels may hold hyphens but not begin or end with one.
    static const QRegularExpression form(QStringLiteral(
        R"(^(?:\[([0-9A-Fa-f:.]+)\]|((?:[A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?)(?:\.[A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?)*))(:.*)?$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return ApiHostProblem::form;
    const bool v6 = m.capturedLength(1) > 0;
    if (v6) {
        const QHostAddress address(m.captured(1));
        if (address.isNull() || address.protocol() != QAbstractSocket::IPv6Protocol)
            return ApiHostProblem::form;
    }
    int port = -1;
    if (m.capturedLength(3) > 0) {
        // At most five digits keeps toInt from overflowing; "99999" still passes and falls to the
        // range check. A lone ":" fails here.
        static const QRegularExpression digits(QStringLiteral("^:[0-9]{1,5}$"));
        const QString given = m.captured(3);
        if (!digits.match(given).hasMatch())
            return ApiHostProblem::port;
        port = given.mid(1).toInt();
        if (port < 1 || port > 65535)
            return ApiHostProblem::port;
    }
    if (parts) {
        parts->host = v6 ? m.captured(1) : m.captured(2);
        parts->port = port;
    }
    return ApiHostProblem::none;
}

} // namespace corvanet

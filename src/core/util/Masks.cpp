#include "core/util/Masks.h"

#include <QList>
#include <QStringList>

namespace corvanet {

// Both masks count characters as code points, so a character outside the
// basic plane is never cut in half.
namespace {

QString fromCodePoints(const QList<uint> &points)
{
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), points.size());
}

} // namespace

QString maskPhone(const QString &text)
{
    const QList<uint> chars = text.toUcs4();
    if (chars.size() < 11)
        return text;
    return fromCodePoints(chars.mid(0, 3)) + QStringLiteral("****") + fromCodePoints(chars.mid(7));
}

QString maskEmail(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('@'));
    if (parts.size() != 2)
        return text;
    const QList<uint> local = parts.at(0).toUcs4();
    if (local.size() < 2)
        return text;
    return fromCodePoints(local.mid(0, 1)) + QStringLiteral("****") + fromCodePoints(local.mid(local.size() - 1))
           + QLatin1Char('@') + parts.at(1);
}

} // namespace corvanet

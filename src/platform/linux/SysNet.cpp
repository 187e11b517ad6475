/*
 * Builds a list of network interfaces from a sysfs-style folder and picks a gateway out of
 * route-table text. interfaces() makes one entry per subfolder from its small attribute files, and
 * wifiInterface() repeats that whole scan and filters it. Nothing is cached, so a result shows the
 * folder as it was during that call. The route parser is separate: it opens no file and works on
 * the text it is handed.
 */
#include "platform/linux/SysNet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QtEndian>
#include <QRegularExpression>

namespace corvanet {
namespace {

// A file that cannot be opened reads as an empty string, so a missing "type" becomes 0 and a
// missing "flags" fails its number parse. Trimming drops the newline that sysfs puts after a
// value.
QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

constexpr unsigned kIffUp = 0x1;

} // namespace

SysNet::SysNet(QString root) : m_root(std::move(root)) {}

QList<SysNetInterface> SysNet::interfaces() const
{
    QList<SysNetInterface> out;
    const QDir root(m_root);
    // Sorting by name makes "first" repeatable for wifiInterface(): wlan0 is tried before wlan1.
    // Plain files in the folder are skipped.
    const QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QDir dir(root.filePath(name));
        SysNetInterface iface;
        iface.name = name;
        iface.type = readText(dir.filePath(QStringLiteral("type"))).toInt();
        const QStringList uevent = readText(dir.filePath(QStringLiteral("uevent"))).split(QLatin1Char('\n'));
        for (const QString &line : uevent)
            if (line.startsWith(QStringLiteral("DEVTYPE=")))
                iface.devType = line.mid(8).trimmed();
        // Any one of the three signs is enough, since a driver need not provide them all.
        iface.wireless = QFileInfo(dir.filePath(QStringLiteral("wireless"))).isDir()
                         || QFileInfo(dir.filePath(QStringLiteral("phy80211"))).exists() || iface.devType == QLatin1String("wlan");
        iface.tun = QFileInfo(dir.filePath(QStringLiteral("tun_flags"))).exists();
        bool ok = false;
        // The text is hexadecimal and may carry a 0x prefix: "0x1003" has bit 0x1 set and counts
        // as up. Unreadable flags leave ok false, and the interface is reported as down.
        const unsigned flags = readText(dir.filePath(QStringLiteral("flags"))).toUInt(&ok, 16);
        const QString operstate = readText(dir.filePath(QStringLiteral("operstate")));
        // tun and WireGuard devices report "unknown" while they carry traffic.
        iface.up = ok && (flags & kIffUp)
                   && (operstate == QLatin1String("up") || operstate == QLatin1String("unknown"));
        out << iface;
    }
    return out;
}

std::optional<SysNetInterface> SysNet::wifiInterface() const
{
    for (const SysNetInterface &iface : interfaces())
        if (iface.wireless && iface.up)
            return iface;
    return std::nullopt;
}

std::optional<QString> defaultGatewayFromRouteTable(const QString &table, const QString &interface)
{
    const QStringList lines = table.split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QStringList cols = lines.at(i).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Columns 0 to 3 are interface, destination, gateway and flags. Shorter rows, such as the
        // empty one after the last newline, are skipped before a column is read.
        if (cols.size() < 4 || cols.at(0) != interface || cols.at(1) != QLatin1String("00000000"))
            continue;
        bool ok = false;
        const quint32 flags = cols.at(3).toUInt(&ok, 16);
        if (!ok || !(flags & 0x2)) // RTF_GATEWAY
            continue;
        const quint32 raw = cols.at(2).toUInt(&ok, 16);
        if (!ok || raw == 0)
            continue;
        // The kernel prints the address's network-order bytes read as a
        // number of this machine's byte order.
        return QHostAddress(qFromBigEndian<quint32>(&raw)).toString();
    }
    return std::nullopt;
}

} // namespace corvanet

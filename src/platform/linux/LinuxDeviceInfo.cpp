#include "platform/linux/LinuxDeviceInfo.h"

#include <QRegularExpression>
#include <QSysInfo>

namespace corvanet {

DeviceValues LinuxDeviceInfo::read() const
{
    DeviceValues v;
    v.machineId = QString::fromLatin1(QSysInfo::machineUniqueId()).remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    // productVersion is e.g. "12" on Debian; keep the major part only.
    const QString version = QSysInfo::productVersion();
    v.majorVersion = version.section(QLatin1Char('.'), 0, 0);
    if (v.majorVersion.isEmpty() || version == QLatin1String("unknown"))
        v.majorVersion = QSysInfo::kernelVersion().section(QLatin1Char('.'), 0, 0);
    // The kernel's "x.y.z-N" gives a numeric build: its first run of digits after the release.
    static const QRegularExpression build(QStringLiteral("^\\d+\\.\\d+\\.(\\d+)"));
    const auto m = build.match(QSysInfo::kernelVersion());
    v.buildNumber = m.hasMatch() ? m.captured(1) : QStringLiteral("0");
    v.productName = QSysInfo::prettyProductName();
    return v;
}

} // namespace corvanet

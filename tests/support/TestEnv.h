/*
 * Builds a Platform for tests out of scripted fakes, with its folders placed below one root chosen
 * by the caller. fakePlatform() fills the members, and a test may replace one before handing the
 * platform on. Data protection is the exception: it is the platform's own class, and outside
 * Windows its key folder is derived from the fake paths.
 */
#pragma once

#include "FakeConnectivityInfo.h"
#include "FakeCodeTrust.h"
#include "FakeInstallerRunner.h"
#include "FakeNetworkListing.h"
#include "FakeProcessLister.h"
#include "FakeUrlLauncher.h"
#include "FakeWifiInfo.h"
#include "platform/DeviceInfo.h"
#include "platform/Platform.h"
#include "platform/SystemPaths.h"
#ifdef Q_OS_WIN
#include "platform/windows/WindowsDataProtection.h"
#else
#include "platform/linux/LinuxDataProtection.h"
#endif

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace corvanet::test {

// Describes a Windows 10 machine whatever system the tests run on. The values and the type are
// separate fields, so a test that scripts another system sets both.
class FakeDeviceInfo final : public DeviceInfo {
public:
    DeviceValues values{QStringLiteral("4c4c4544-0042-3510-8052-b4c04f4e3232"), QStringLiteral("10"),
                        QStringLiteral("19045"), QStringLiteral("Windows 10 Pro")};
    QString type = QStringLiteral("windows");
    DeviceValues read() const override { return values; }
    QString osType() const override { return type; }
};

// Every folder below one temporary directory; USERPROFILE is optional.
class TempSystemPaths final : public SystemPaths {
public:
    explicit TempSystemPaths(QString root, bool withProfile = true)
        : m_root(std::move(root)), m_withProfile(withProfile)
    {
    }
    // These getters just join strings; the folders are not created here.
    QString documentsDir() const override { return m_root + QStringLiteral("/Documents"); }
    QString appDataDir() const override { return m_root + QStringLiteral("/AppData"); }
    std::optional<QString> userProfileDir() const override
    {
        if (!m_withProfile)
            return std::nullopt;
        return m_root + QStringLiteral("/Profile");
    }
    // An empty m_appDir means no override: root "/tmp/t" gives "/tmp/t/bin", and setting an empty
    // string brings that default back.
    QString applicationDir() const override { return m_appDir.isEmpty() ? m_root + QStringLiteral("/bin") : m_appDir; }
    void setApplicationDir(const QString &dir) { m_appDir = dir; }
    void setWithProfile(bool on) { m_withProfile = on; }
    const QString &root() const { return m_root; }

private:
    QString m_root;
    bool m_withProfile;
    QString m_appDir;
};

// A platform of fakes whose files all live in `root`.
inline Platform fakePlatform(const QString &root, bool withProfile = true)
{
    Platform p;
    p.deviceInfo = std::make_unique<FakeDeviceInfo>();
    p.networkListing = std::make_unique<FakeNetworkListing>();
    p.processLister = std::make_unique<FakeProcessLister>();
    p.urlLauncher = std::make_unique<FakeUrlLauncher>();
    p.codeTrust = std::make_unique<FakeCodeTrust>();
    p.installerRunner = std::make_unique<FakeInstallerRunner>();
    p.connectivityInfo = std::make_unique<FakeConnectivityInfo>();
    p.wifiInfo = std::make_unique<FakeWifiInfo>();
    // Held in a local until the end because the key folder below is read from it; moved into the
    // platform any earlier, this pointer would be null.
    auto paths = std::make_unique<TempSystemPaths>(root, withProfile);
#ifdef Q_OS_WIN
    p.dataProtection = std::make_unique<WindowsDataProtection>();
#else
    p.dataProtection = std::make_unique<LinuxDataProtection>(paths->appDataDir() + QStringLiteral("/keys"), false);
#endif
    p.paths = std::move(paths);
    return p;
}

} // namespace corvanet::test

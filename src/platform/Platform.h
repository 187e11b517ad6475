#pragma once

#include <memory>

namespace corvanet {

class DeviceInfo;
class SystemPaths;
class DataProtection;
class NetworkListing;
class ProcessLister;
class UrlLauncher;
class CodeTrust;
class InstallerRunner;
class ConnectivityInfo;
class WifiInfo;

// The operating-system facilities the program uses, chosen once per process.
// Production takes the native set; tests hand in fakes.
struct Platform {
    std::unique_ptr<DeviceInfo> deviceInfo;
    std::unique_ptr<SystemPaths> paths;
    std::unique_ptr<DataProtection> dataProtection;
    std::unique_ptr<NetworkListing> networkListing;
    std::unique_ptr<ProcessLister> processLister;
    std::unique_ptr<UrlLauncher> urlLauncher;
    std::unique_ptr<CodeTrust> codeTrust;
    std::unique_ptr<InstallerRunner> installerRunner;
    std::unique_ptr<ConnectivityInfo> connectivityInfo;
    std::unique_ptr<WifiInfo> wifiInfo;

    Platform();
    Platform(Platform &&) noexcept;
    Platform &operator=(Platform &&) noexcept;
    ~Platform();

    // The implementations of the machine the program runs on.
    static Platform native();
};

} // namespace corvanet

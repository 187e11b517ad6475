#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace corvanet {

// The system's package installer.
class InstallerRunner {
public:
    virtual ~InstallerRunner() = default;
    // The ending that marks the installer package inside an update archive
    // (".deb", ".msi", ...).
    virtual QString packageSuffix() const = 0;
    // Starts the installer for the package directly (no shell) and completes
    // when it has ended; its exit code and output are not looked at. Throws
    // std::runtime_error when the installer cannot be started.
    virtual QCoro::Task<> install(QString packagePath) = 0;
};

} // namespace corvanet

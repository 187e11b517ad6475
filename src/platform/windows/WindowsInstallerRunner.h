#pragma once

#include "platform/InstallerRunner.h"

namespace corvanet {

// "msiexec /i <package>" from the system folder, started without a shell and
// waited for on a worker thread; its exit code is not looked at.
class WindowsInstallerRunner final : public InstallerRunner {
public:
    QString packageSuffix() const override { return QStringLiteral(".msi"); }
    QCoro::Task<> install(QString packagePath) override;
};

} // namespace corvanet

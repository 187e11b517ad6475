#pragma once

#include "platform/InstallerRunner.h"

#include <QStringList>

#include <functional>
#include <stdexcept>

namespace corvanet::test {

// Records the package each installer run was given instead of installing it.
class FakeInstallerRunner final : public InstallerRunner {
public:
    QString suffix = QStringLiteral(".deb");
    QStringList installed;
    // Behave like an installer program that does not exist.
    bool failToStart = false;
    // Called with the package path while the installer would run: what a
    // test wants to see of the files at that moment.
    std::function<void(const QString &packagePath)> whileInstalling;

    QString packageSuffix() const override { return suffix; }
    QCoro::Task<> install(QString packagePath) override
    {
        if (failToStart)
            throw std::runtime_error("cannot start installer (test)");
        installed.append(packagePath);
        if (whileInstalling)
            whileInstalling(packagePath);
        co_return;
    }
};

} // namespace corvanet::test

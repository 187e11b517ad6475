#pragma once

#include "platform/InstallerRunner.h"

#include <QStringList>

#include <stdexcept>

namespace corvanet::test {

// Records the package each installer run was given instead of installing it.
class FakeInstallerRunner final : public InstallerRunner {
public:
    QString suffix = QStringLiteral(".deb");
    QStringList installed;
    // Behave like an installer program that does not exist.
    bool failToStart = false;

    QString packageSuffix() const override { return suffix; }
    QCoro::Task<> install(QString packagePath) override
    {
        if (failToStart)
            throw std::runtime_error("cannot start installer (test)");
        installed.append(packagePath);
        co_return;
    }
};

} // namespace corvanet::test

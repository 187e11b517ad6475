#pragma once

#include "platform/InstallerRunner.h"

#include <QStringList>

namespace corvanet {

// Runs the installer command of the build (by default the install step
// corvanet-update-install through pkexec, which installs a root-only copy of
// the package checked again there) with the package path as its last
// argument, as a direct child process.
class LinuxInstallerRunner final : public InstallerRunner {
public:
    // `command`: program and fixed arguments, split like a command line
    // (quotes group words); it is never handed to a shell.
    LinuxInstallerRunner(const QString &command, QString packageSuffix);

    QString packageSuffix() const override { return m_suffix; }
    QCoro::Task<> install(QString packagePath) override;

    QString program() const { return m_program; }
    QStringList fixedArguments() const { return m_arguments; }

private:
    QString m_program;
    QStringList m_arguments;
    QString m_suffix;
};

} // namespace corvanet

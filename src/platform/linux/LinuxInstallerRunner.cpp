#include "platform/linux/LinuxInstallerRunner.h"

#include "platform/linux/ProcessWait.h"

#include <QProcess>

#include <stdexcept>

namespace corvanet {

LinuxInstallerRunner::LinuxInstallerRunner(const QString &command, QString packageSuffix)
    : m_suffix(std::move(packageSuffix))
{
    QStringList words = QProcess::splitCommand(command);
    if (!words.isEmpty())
        m_program = words.takeFirst();
    m_arguments = words;
}

QCoro::Task<> LinuxInstallerRunner::install(QString packagePath)
{
    if (m_program.isEmpty())
        throw std::runtime_error("no installer command configured");
    QStringList arguments = m_arguments;
    arguments << packagePath;

    QProcess process;
    // Its output is not looked at; nothing must fill a pipe nobody reads.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(m_program, arguments, QIODevice::ReadOnly);
    // The installer may ask for a password and take its time: no time limit.
    while (process.state() != QProcess::NotRunning)
        co_await waitForStateChange(process);
    if (process.error() == QProcess::FailedToStart)
        throw std::runtime_error(("cannot start installer " + m_program + ": " + process.errorString()).toStdString());
}

} // namespace corvanet

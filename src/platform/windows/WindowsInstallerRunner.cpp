#include "platform/windows/WindowsInstallerRunner.h"

#include "platform/windows/WorkerCall.h"
#include "platform/windows/native/SystemCommands.h"

#include <QDir>

namespace corvanet {

QCoro::Task<> WindowsInstallerRunner::install(QString packagePath)
{
    // msiexec reads a path with forward slashes as well, but one form keeps
    // its own log and error texts readable.
    const std::wstring package = QDir::toNativeSeparators(packagePath).toStdWString();
    // An installer that cannot start throws win::StartError, a std::runtime_error.
    co_await callOnWorker([package] { win::runInstaller(package); });
}

} // namespace corvanet

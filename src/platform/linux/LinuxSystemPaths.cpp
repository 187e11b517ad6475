/*
 * Answers questions about the application's folders from Qt's standard locations, one environment
 * variable and the executable's own folder.
 */
#include "platform/linux/LinuxSystemPaths.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace corvanet {

QString LinuxSystemPaths::documentsDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString LinuxSystemPaths::appDataDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

std::optional<QString> LinuxSystemPaths::userProfileDir() const
{
    // A variable that is set but empty still yields a value, an empty string; an unset one yields
    // nothing.
    if (!qEnvironmentVariableIsSet("USERPROFILE"))
        return std::nullopt;
    return qEnvironmentVariable("USERPROFILE");
}

QString LinuxSystemPaths::applicationDir() const
{
    return QCoreApplication::applicationDirPath();
}

} // namespace corvanet

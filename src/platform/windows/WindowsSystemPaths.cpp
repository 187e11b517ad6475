/*
 * Asks the native layer for folders and gives their paths back in Qt's form, with forward slashes,
 * through qtPath().
 */
#include "platform/windows/WindowsSystemPaths.h"

#include "platform/windows/native/KnownFolders.h"

#include <QCoreApplication>
#include <QDir>

namespace corvanet {
namespace {

QString qtPath(const std::wstring &nativePath)
{
    return QDir::fromNativeSeparators(QString::fromStdWString(nativePath));
}

} // namespace

QString WindowsSystemPaths::documentsDir() const
{
    return qtPath(win::documentsFolder());
}

QString WindowsSystemPaths::appDataDir() const
{
    // Both names are read at each call, so they must be set on QCoreApplication before the first
    // use, or the folder changes between calls.
    return qtPath(win::applicationDataFolder(QCoreApplication::organizationName().toStdWString(),
                                             QCoreApplication::applicationName().toStdWString()));
}

std::optional<QString> WindowsSystemPaths::userProfileDir() const
{
    const std::optional<std::wstring> profile = win::environmentVariable(L"USERPROFILE");
    // A missing value stays nothing, so callers do not mistake it for an empty path.
    if (!profile)
        return std::nullopt;
    return qtPath(*profile);
}

QString WindowsSystemPaths::applicationDir() const
{
    return qtPath(win::applicationFolder());
}

} // namespace corvanet

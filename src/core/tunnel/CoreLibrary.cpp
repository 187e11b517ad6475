/*
 * Loads the native tunnel core at run time and forwards calls to its C functions. The constructor
 * opens the library; each call then gets its function pointer through entryPoint(), which asks
 * symbol() only while the slot is still null.
 */
#include "core/tunnel/CoreLibrary.h"

#include "platform/NativeLibrary.h"

namespace corvanet {

libcoreService::libcoreService(const QString &path) : m_path(path)
{
    const NativeLibrary::Result opened = NativeLibrary::open(path);
    if (!opened.value)
        throw CoreLibraryError(("Cannot load library " + path + ": " + opened.error).toStdString());
    m_handle = opened.value;
}

void *libcoreService::symbol(const char *name)
{
    const NativeLibrary::Result found = NativeLibrary::resolve(m_handle, name);
    if (!found.value)
        throw CoreLibraryError(
            QStringLiteral("Cannot resolve symbol \"%1\" in %2: %3").arg(QLatin1String(name), m_path, found.error)
                .toStdString());
    return found.value;
}

void libcoreService::connect(const char *config)
{
    // If the lookup throws, the slot stays null and nothing has been called, so a later call tries
    // the lookup again.
    entryPoint(m_connect, "connect")(config);
}

void libcoreService::close()
{
    entryPoint(m_close, "close")();
}

std::optional<QString> libcoreService::getStatus()
{
    const char *text = entryPoint(m_getStatus, "getStatus")();
    // Kept apart from an empty text: a null pointer gives nullopt, while "" gives an empty
    // QString.
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text);
}

std::optional<QString> libcoreService::getNetInfo()
{
    const char *text = entryPoint(m_getNetInfo, "getNetInfo")();
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text);
}

} // namespace corvanet

#include "core/tunnel/CoreLibrary.h"

#include <QFile>

#include <cstring>

#include <dlfcn.h>
#include <link.h>

namespace corvanet {
namespace {

QString loaderError()
{
    const char *error = dlerror();
    return error ? QString::fromLocal8Bit(error) : QStringLiteral("unknown loader error");
}

} // namespace

libcoreService::libcoreService(const QString &path) : m_path(path)
{
    // Local binding: the core exports "connect" and "close", which must never
    // stand in for the C library's functions of the same names.
    m_handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        throw CoreLibraryError(("Cannot load library " + path + ": " + loaderError()).toStdString());
}

void *libcoreService::symbol(const char *name)
{
    dlerror();
    void *address = dlsym(m_handle, name);
    if (!address)
        throw CoreLibraryError(
            QStringLiteral("Cannot resolve symbol \"%1\" in %2: %3").arg(QLatin1String(name), m_path, loaderError())
                .toStdString());
    // dlsym also searches the library's dependencies, and the C library has a
    // "connect" and a "close" of its own: an entry point counts only when the
    // core itself defines it.
    link_map *map = nullptr;
    Dl_info info{};
    if (dlinfo(m_handle, RTLD_DI_LINKMAP, &map) != 0 || !map || dladdr(address, &info) == 0
        || !info.dli_fname || !map->l_name || std::strcmp(info.dli_fname, map->l_name) != 0)
        throw CoreLibraryError(QStringLiteral("Cannot resolve symbol \"%1\" in %2: not defined by the library")
                                   .arg(QLatin1String(name), m_path)
                                   .toStdString());
    return address;
}

void libcoreService::connect(const char *config)
{
    entryPoint(m_connect, "connect")(config);
}

void libcoreService::close()
{
    entryPoint(m_close, "close")();
}

std::optional<QString> libcoreService::getStatus()
{
    const char *text = entryPoint(m_getStatus, "getStatus")();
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

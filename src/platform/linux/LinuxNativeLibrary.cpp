#include "platform/NativeLibrary.h"

#include <QFile>

#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <link.h>

namespace corvanet {
namespace {

QString dlErrorText()
{
    const char *error = dlerror();
    return error ? QString::fromLocal8Bit(error) : QStringLiteral("unknown loader error");
}

} // namespace

NativeLibrary::Result NativeLibrary::open(const QString &path)
{
    // Local binding: the core exports "connect" and "close", which must never
    // stand in for the C library's functions of the same names.
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return {nullptr, dlErrorText()};
    return {handle, {}};
}

NativeLibrary::Result NativeLibrary::resolve(void *library, const char *name)
{
    dlerror();
    void *address = dlsym(library, name);
    if (!address)
        return {nullptr, dlErrorText()};
    // dlsym also searches the library's dependencies, and the C library has a
    // "connect" and a "close" of its own: an entry point counts only when the
    // library itself defines it.
    link_map *map = nullptr;
    Dl_info info{};
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map || dladdr(address, &info) == 0 || !info.dli_fname
        || !map->l_name || std::strcmp(info.dli_fname, map->l_name) != 0)
        return {nullptr, QStringLiteral("not defined by the library")};
    return {address, {}};
}

void *NativeLibrary::allocateHandOver(std::size_t size)
{
    // The cores built for Linux release the buffer with free().
    return std::malloc(size);
}

} // namespace corvanet

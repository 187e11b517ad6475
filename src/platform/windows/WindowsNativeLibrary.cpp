/*
 * Opens libraries, finds entry points and allocates hand-over memory through the native loader
 * helpers. Opening and lookup share fromNative(), where a null value alone decides failure: only
 * then is the error text passed on, otherwise it is left empty.
 */
#include "platform/NativeLibrary.h"

#include "platform/windows/native/WinLibraryLoader.h"

#include <QDir>

namespace corvanet {
namespace {

NativeLibrary::Result fromNative(const win::LoaderResult &result)
{
    if (!result.value)
        return {nullptr, QString::fromStdWString(result.errorText)};
    return {result.value, {}};
}

} // namespace

NativeLibrary::Result NativeLibrary::open(const QString &path)
{
    return fromNative(win::openLibrary(QDir::toNativeSeparators(path).toStdWString()));
}

NativeLibrary::Result NativeLibrary::resolve(void *library, const char *name)
{
    return fromNative(win::findEntryPoint(library, name));
}

void *NativeLibrary::allocateHandOver(std::size_t size)
{
    return win::allocateHandOver(size);
}

} // namespace corvanet

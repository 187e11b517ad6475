#include "platform/windows/native/WinLibraryLoader.h"

#include "platform/windows/native/KnownFolders.h"
#include "platform/windows/native/WinSystemError.h"

#include <windows.h>
#include <objbase.h>

#include <vector>

namespace corvanet::win {
namespace {

LoaderResult failure(DWORD code)
{
    return {nullptr, code, systemErrorText(code)};
}

bool isRelative(const std::wstring &path)
{
    // "C:\..." and "\\server\..." are absolute; so is "\..." (the current drive's root).
    if (path.size() >= 2 && path[1] == L':')
        return false;
    return path.empty() || (path[0] != L'\\' && path[0] != L'/');
}

} // namespace

LoaderResult openLibrary(const std::wstring &path)
{
    std::wstring full = path;
    if (isRelative(path)) {
        full = applicationFolder();
        if (!full.empty() && full.back() != L'\\')
            full += L'\\';
        full += path;
    }
    // The loader's search flags take backslashes only.
    for (wchar_t &c : full)
        if (c == L'/')
            c = L'\\';

    // No "missing DLL" or "bad image" message box: the caller reports the error.
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE module =
        LoadLibraryExW(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    DWORD error = module ? ERROR_SUCCESS : GetLastError();
    if (!module && error == ERROR_INVALID_PARAMETER) {
        // A Windows 7 without the loader update knows only the older flag,
        // whose search order also starts in the DLL's own folder.
        module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        error = module ? ERROR_SUCCESS : GetLastError();
    }
    SetThreadErrorMode(previousMode, nullptr);
    if (!module)
        return failure(error);
    return {reinterpret_cast<void *>(module), 0, {}};
}

LoaderResult findEntryPoint(void *library, const char *name)
{
    // GetProcAddress looks only at the DLL's own export table, so no function of
    // another module can answer for a missing entry point.
    FARPROC address = GetProcAddress(static_cast<HMODULE>(library), name);
    if (!address)
        return failure(GetLastError());
    return {reinterpret_cast<void *>(address), 0, {}};
}

void *allocateHandOver(std::size_t size)
{
    return CoTaskMemAlloc(size);
}

} // namespace corvanet::win

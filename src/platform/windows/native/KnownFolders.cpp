#include "platform/windows/native/KnownFolders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

namespace corvanet::win {
namespace {

std::wstring knownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    // KF_FLAG_DONT_VERIFY: a folder redirected to a share that is offline is
    // still named rather than failing the whole call.
    const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::wstring result;
    if (SUCCEEDED(hr) && path)
        result = path;
    CoTaskMemFree(path);
    return result;
}

void appendPart(std::wstring &path, const std::wstring &part)
{
    if (part.empty())
        return;
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    path += part;
}

} // namespace

std::wstring documentsFolder()
{
    return knownFolder(FOLDERID_Documents);
}

std::wstring roamingAppDataFolder()
{
    return knownFolder(FOLDERID_RoamingAppData);
}

std::wstring applicationDataFolder(const std::wstring &organization, const std::wstring &application)
{
    std::wstring path = roamingAppDataFolder();
    if (path.empty())
        return path;
    appendPart(path, organization);
    appendPart(path, application);
    return path;
}

std::optional<std::wstring> environmentVariable(const std::wstring &name)
{
    std::vector<wchar_t> buffer(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(name.c_str(), buffer.data(), DWORD(buffer.size()));
        if (n == 0) {
            // Zero is also the length of a variable that is set but empty.
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::wstring();
        }
        if (n < buffer.size())
            return std::wstring(buffer.data(), n);
        buffer.resize(n); // n counts the terminator when the buffer was short
    }
}

std::wstring applicationFolder()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            std::wstring path(buffer.data(), n);
            const size_t slash = path.find_last_of(L"\\/");
            if (slash == std::wstring::npos)
                return {};
            // A program in a drive's root keeps the separator: "C:\", not "C:".
            return path.substr(0, slash == 2 && path[1] == L':' ? slash + 1 : slash);
        }
        // Truncated: long paths ("\\?\") can exceed MAX_PATH.
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace corvanet::win

/*
 * Puts a finished file in place of another by a rename, either after writing and flushing a
 * staging file or for a file that already exists. The order of write, flush, close and move
 * matters: the target name must not refer to data that has not reached the disk. Errors come back
 * as text that names the failing call.
 */
#include "platform/windows/native/WinDurableFile.h"

#include "platform/windows/native/WinSystemError.h"

#include <windows.h>

namespace corvanet::win {
namespace {

std::wstring failed(const wchar_t *what, DWORD code)
{
    return std::wstring(what) + L": " + systemErrorText(code);
}

} // namespace

std::optional<std::wstring> replaceFileDurably(const std::wstring &path, const std::wstring &staging,
                                               const void *data, std::size_t size)
{
    // Not shared while it is written; the new file takes the folder's
    // inherited permissions (the per-user application data folder).
    HANDLE file = CreateFileW(staging.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failed(L"CreateFileW", GetLastError());
    const auto *bytes = static_cast<const char *>(data);
    std::size_t done = 0;
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls. Size 0 skips the loop and leaves an empty staging file.
    while (done < size) {
        const std::size_t left = size - done;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : DWORD(left);
        DWORD written = 0;
        if (!WriteFile(file, bytes + done, chunk, &written, nullptr) || written == 0) {
            // Read before the cleanup calls, which can overwrite the thread's last error.
            const DWORD code = GetLastError();
            CloseHandle(file);
            DeleteFileW(staging.c_str());
            return failed(L"WriteFile", code);
        }
        done += written;
    }
    if (!FlushFileBuffers(file)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        DeleteFileW(staging.c_str());
        return failed(L"FlushFileBuffers", code);
    }
    // The handle shares nothing, so the move would fail while it is open.
    CloseHandle(file);
    if (!MoveFileExW(staging.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(staging.c_str());
        return failed(L"MoveFileExW", code);
    }
    return std::nullopt;
}

std::optional<std::wstring> moveReplacing(const std::wstring &from, const std::wstring &to)
{
    // Without MOVEFILE_COPY_ALLOWED, a target on another volume is an error, not a copy.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return failed(L"MoveFileExW", GetLastError());
    return std::nullopt;
}

} // namespace corvanet::win

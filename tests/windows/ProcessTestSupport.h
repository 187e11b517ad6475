/*
 * Gives each test a scratch folder and environment settings that are undone by destructors, so
 * they also go away when a check throws. The path helpers find the running test program and the
 * child program next to it. A test typically passes the child its mode and an output file through
 * the environment, then reads that file back with the functions at the end. Failing to make the
 * folder or open a file throws Failure.
 */
#pragma once

// Shared pieces of the tests that start programs: a temporary folder of the
// test's own, the stand-in child program and its environment switches.

#include "WinTest.h"

#include <windows.h>

#include <string>
#include <vector>

namespace wintest {

// A new folder below the temporary folder, removed with everything in it when
// the test ends, failed or not.
class TempFolder {
public:
    TempFolder()
    {
        wchar_t base[MAX_PATH];
        const DWORD n = GetTempPathW(MAX_PATH, base);
        // Tells apart folders made by one process within the same clock tick; the process id
        // separates programs running side by side.
        static unsigned counter = 0;
        // GetTempPathW returns the path with a trailing backslash, so none is added.
        m_path = std::wstring(base, n) + L"corvanet-test-" + std::to_wstring(GetCurrentProcessId()) + L"-"
            + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
        if (!CreateDirectoryW(m_path.c_str(), nullptr))
            throw Failure("cannot make a temporary folder: " + show(m_path));
    }
    ~TempFolder() { removeTree(m_path); }
    // A copy would remove the same folder a second time, while the other object still uses it.
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::wstring &path() const { return m_path; }
    std::wstring file(const std::wstring &name) const { return m_path + L"\\" + name; }

private:
    // Works depth first, because RemoveDirectoryW only removes an empty folder.
    static void removeTree(const std::wstring &dir)
    {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                // Every listing contains these two; following them would recurse into the same
                // folder or climb to its parent.
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring path = dir + L"\\" + name;
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    removeTree(path);
                else
                    DeleteFileW(path.c_str());
            } while (FindNextFileW(find, &entry));
            // An open search handle can keep the folder from being removed, so it is closed first.
            FindClose(find);
        }
        RemoveDirectoryW(dir.c_str());
    }

    std::wstring m_path;
};

// Sets an environment variable (inherited by programs started meanwhile) and
// removes it again.
class ScopedEnv {
public:
    ScopedEnv(const wchar_t *name, const std::wstring &value) : m_name(name)
    {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnv() { SetEnvironmentVariableW(m_name, nullptr); }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const wchar_t *m_name;
};

inline std::wstring ownProgramPath()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, n);
}

inline std::wstring ownProgramName()
{
    const std::wstring path = ownProgramPath();
    // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole path is
    // returned.
    return path.substr(path.find_last_of(L"\\/") + 1);
}

// The stand-in program (TestChild.cpp), built beside the tests.
inline std::wstring childProgramPath()
{
    const std::wstring self = ownProgramPath();
    return self.substr(0, self.find_last_of(L"\\/") + 1) + L"test_child.exe";
}

inline bool fileExists(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

inline std::string readFileBytes(const std::wstring &path)
{
    // Sharing allows other readers only: while a program still has the file open for writing, this
    // fails and throws.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw Failure("cannot read " + show(path));
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

inline void writeFileBytes(const std::wstring &path, const std::string &bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw Failure("cannot write " + show(path));
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// The arguments the child recorded in "args" mode.
inline std::vector<std::wstring> recordedArguments(const std::wstring &path)
{
    // The file is raw wchar_t text with a null after each argument. "a", null, null, "b c", null
    // gives three arguments, the second one empty; text after the last null is ignored.
    const std::string bytes = readFileBytes(path);
    const std::wstring text(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / sizeof(wchar_t));
    std::vector<std::wstring> arguments;
    size_t start = 0;
    for (size_t end; (end = text.find(L'\0', start)) != std::wstring::npos; start = end + 1)
        arguments.push_back(text.substr(start, end - start));
    return arguments;
}

inline std::string show(const std::vector<std::wstring> &values)
{
    std::string out = "[";
    for (const std::wstring &value : values)
        out += (out.size() > 1 ? ", " : "") + show(value);
    return out + "]";
}

} // namespace wintest

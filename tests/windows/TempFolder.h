#pragma once

// A folder of the test's own below the system's temporary folder, removed with
// everything in it when the test ends, also when a check failed.

#include <windows.h>

#include <filesystem>
#include <string>

namespace wintest {

class TempFolder {
public:
    TempFolder()
    {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, base);
        static unsigned serial = 0;
        for (;;) {
            m_path = std::filesystem::path(base)
                / (L"corvanet-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial));
            std::error_code error;
            if (std::filesystem::create_directory(m_path, error))
                break;
            if (error)
                throw std::runtime_error("cannot make a temporary folder: " + error.message());
        }
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    const std::filesystem::path &path() const { return m_path; }
    std::wstring file(const wchar_t *name) const { return (m_path / name).wstring(); }

private:
    std::filesystem::path m_path;
};

// Makes `folder` the current directory until the end of the scope.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::filesystem::path &folder) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    CurrentDirectory(const CurrentDirectory &) = delete;
    CurrentDirectory &operator=(const CurrentDirectory &) = delete;
    ~CurrentDirectory()
    {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
    }

private:
    std::filesystem::path m_previous;
};

} // namespace wintest

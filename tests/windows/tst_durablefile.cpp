// Durable replacement of a file (the preference store's writes) on Windows.
#include "ProcessTestSupport.h"
#include "WinTest.h"

#include "platform/windows/native/WinDurableFile.h"

#include <windows.h>

#include <filesystem>
#include <string>

using namespace corvanet;

namespace {

std::string readFile(const std::filesystem::path &path)
{
    return wintest::readFileBytes(path.wstring());
}

void writeFile(const std::filesystem::path &path, const std::string &bytes)
{
    wintest::writeFileBytes(path.wstring(), bytes);
}

// The names in the folder, in the order listed, each followed by '|'.
std::wstring entries(const std::filesystem::path &folder)
{
    std::wstring names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names += entry.path().filename().wstring() + L"|";
    return names;
}

} // namespace

WT_TEST(replacesTheFileAndLeavesNoStaging)
{
    struct Case {
        const char *name;
        const char *before;        // nullptr: no file yet
        const char *staleStaging;  // left by a write that never finished; nullptr: none
        std::string bytes;
    };
    const Case cases[] = {
        {"first write", nullptr, nullptr, R"({"SPKey_LANG":"en"})"},
        {"over a longer file", "{\"SPKey_LANG\":\"zh\",\"SPKey_SERVERSN\":\"line-1\"}", nullptr, "{}"},
        {"empty content", "{\"a\":1}", nullptr, ""},
        {"binary bytes and a stale staging file", "old", "half-writ", std::string("\0\xff\r\n\x1a", 5)},
    };
    for (const Case &c : cases) {
        wintest::TempFolder temp;
        const std::filesystem::path dir(temp.path());
        const std::filesystem::path target = dir / L"prefs.json";
        const std::filesystem::path staging = dir / L"prefs.json.saving";
        if (c.before)
            writeFile(target, c.before);
        if (c.staleStaging)
            writeFile(staging, c.staleStaging);
        const std::optional<std::wstring> failure =
            win::replaceFileDurably(target.wstring(), staging.wstring(), c.bytes.data(), c.bytes.size());
        WT_CHECK_EQ(failure.value_or(L""), std::wstring());
        WT_CHECK_EQ(readFile(target), c.bytes);
        WT_CHECK_EQ(entries(dir), std::wstring(L"prefs.json|"));
    }
}

WT_TEST(failureKeepsTheOldStateAndLeavesNoStaging)
{
    const std::string bytes = R"({"SPKey_LANG":"en"})";
    {
        // The folder is gone: nothing can be staged.
        wintest::TempFolder temp;
        const std::filesystem::path dir(temp.path());
        const std::filesystem::path missing = dir / L"absent";
        const std::optional<std::wstring> failure = win::replaceFileDurably(
            (missing / L"prefs.json").wstring(), (missing / L"prefs.json.saving").wstring(), bytes.data(), bytes.size());
        WT_CHECK(failure.has_value());
        WT_CHECK(failure->rfind(L"CreateFileW: ", 0) == 0);
        WT_CHECK(failure->find(L"(error 3)") != std::wstring::npos);
        WT_CHECK(entries(dir).empty());
    }
    {
        // A folder stands where the file belongs: the final move fails.
        wintest::TempFolder temp;
        const std::filesystem::path dir(temp.path());
        const std::filesystem::path target = dir / L"prefs.json";
        std::filesystem::create_directory(target);
        writeFile(target / L"inside", "kept");
        const std::optional<std::wstring> failure = win::replaceFileDurably(
            target.wstring(), (dir / L"prefs.json.saving").wstring(), bytes.data(), bytes.size());
        WT_CHECK(failure.has_value());
        WT_CHECK(failure->rfind(L"MoveFileExW: ", 0) == 0);
        WT_CHECK_EQ(entries(dir), std::wstring(L"prefs.json|"));
        WT_CHECK_EQ(readFile(target / L"inside"), std::string("kept"));
    }
    {
        // Another process holds the file open without sharing its deletion.
        wintest::TempFolder temp;
        const std::filesystem::path dir(temp.path());
        const std::filesystem::path target = dir / L"prefs.json";
        writeFile(target, "old");
        HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        WT_CHECK(held != INVALID_HANDLE_VALUE);
        const std::optional<std::wstring> failure = win::replaceFileDurably(
            target.wstring(), (dir / L"prefs.json.saving").wstring(), bytes.data(), bytes.size());
        CloseHandle(held);
        WT_CHECK(failure.has_value());
        WT_CHECK(failure->rfind(L"MoveFileExW: ", 0) == 0);
        WT_CHECK_EQ(readFile(target), std::string("old"));
        WT_CHECK_EQ(entries(dir), std::wstring(L"prefs.json|"));
    }
}

// A log rotation moves each file one step down over the previous one: the
// target exists from the second rotation on. The C runtime's rename refuses
// an existing target on Windows, so the move must replace it itself.
WT_TEST(moveReplacesAnExistingTarget)
{
    wintest::TempFolder temp;
    const std::filesystem::path dir(temp.path());
    const std::filesystem::path from = dir / L".corvanet_logs";
    const std::filesystem::path to = dir / L".corvanet_logs.1";
    writeFile(from, "current");
    writeFile(to, "older");
    WT_CHECK(_wrename(from.c_str(), to.c_str()) != 0); // what a plain rename does here

    WT_CHECK(!win::moveReplacing(from.wstring(), to.wstring()));
    WT_CHECK_EQ(readFile(to), std::string("current"));
    WT_CHECK(!std::filesystem::exists(from));

    // Onto no target, and from no source.
    WT_CHECK(!win::moveReplacing(to.wstring(), from.wstring()));
    WT_CHECK_EQ(readFile(from), std::string("current"));
    WT_CHECK(win::moveReplacing((dir / L"missing").wstring(), to.wstring()).has_value());
}

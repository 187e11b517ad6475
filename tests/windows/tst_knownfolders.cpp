// The standard folders, the profile variable and the program's own folder.
#include "WinTest.h"

#include "platform/windows/native/KnownFolders.h"

#include <windows.h>

#include <optional>

using namespace corvanet::win;

namespace {

// The variable as it was before the test, put back however the test ends.
struct SavedVariable {
    std::wstring name;
    std::optional<std::wstring> saved;
    // saved is read through the member name, because n has already been moved from. name must stay
    // declared first.
    explicit SavedVariable(std::wstring n) : name(std::move(n)), saved(environmentVariable(name)) {}
    // Passing nullptr removes the variable, so one that was unset does not come back as an empty
    // one.
    ~SavedVariable() { SetEnvironmentVariableW(name.c_str(), saved ? saved->c_str() : nullptr); }
};

bool isAbsoluteDirectory(const std::wstring &path)
{
    // The size test guards the two index reads. Relative paths and network shares are rejected, as
    // they lack the "C:\" form.
    const bool drive = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the comparison a missing path would
    // pass as a directory.
    return drive && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

WT_TEST(userFoldersAreExistingAbsoluteFolders)
{
    const std::wstring documents = documentsFolder();
    const std::wstring roaming = roamingAppDataFolder();
    WT_CHECK(isAbsoluteDirectory(documents));
    WT_CHECK(isAbsoluteDirectory(roaming));
    WT_CHECK(documents != roaming);
}

WT_TEST(applicationDataFolderIsLaidOutLikeQt)
{
    const std::wstring roaming = roamingAppDataFolder();
    // An empty name drops out together with its separator, so no row expects a doubled or trailing
    // backslash.
    const struct {
        const wchar_t *organization;
        const wchar_t *application;
        std::wstring expected;
    } cases[] = {
        {L"Corvanet", L"Corvanet", roaming + L"\\Corvanet\\Corvanet"},
        {L"", L"Corvanet", roaming + L"\\Corvanet"},
        {L"Corvanet", L"", roaming + L"\\Corvanet"},
        {L"", L"", roaming},
    };
    for (const auto &c : cases)
        WT_CHECK_EQ(applicationDataFolder(c.organization, c.application), c.expected);
    // Naming the folder does not make it.
    const std::wstring unused = applicationDataFolder(L"Corvanet-test-unused", L"x");
    WT_CHECK(GetFileAttributesW(unused.c_str()) == INVALID_FILE_ATTRIBUTES);
}

WT_TEST(profileVariableSetEmptyAndUnset)
{
    SavedVariable saved(L"USERPROFILE");
    // 609 characters, well beyond MAX_PATH, so a fixed buffer of that size would not hold it.
    const std::wstring longValue = L"C:\\users\\" + std::wstring(600, L'p');
    const struct {
        const wchar_t *value; // nullptr: unset
        std::optional<std::wstring> expected;
    } cases[] = {
        {L"C:\\users\\corvanet-test", std::wstring(L"C:\\users\\corvanet-test")},
        {longValue.c_str(), longValue},
        {L"", std::wstring()},
        {nullptr, std::nullopt},
    };
    for (const auto &c : cases) {
        WT_CHECK(SetEnvironmentVariableW(L"USERPROFILE", c.value));
        const std::optional<std::wstring> got = environmentVariable(L"USERPROFILE");
        // Compared before the texts, because set-but-empty and unset must stay different results.
        // GetEnvironmentVariableW returns 0 for both, which makes them easy to confuse.
        WT_CHECK_EQ(got.has_value(), c.expected.has_value());
        if (got)
            WT_CHECK_EQ(*got, *c.expected);
    }
}

WT_TEST(applicationFolderHoldsThisProgram)
{
    const std::wstring folder = applicationFolder();
    WT_CHECK(isAbsoluteDirectory(folder));
    // back() needs a non-empty string, which the check before it guarantees.
    WT_CHECK(folder.back() != L'\\');
    // Tied to the name of the built test program: renaming the executable means changing this text
    // too.
    const std::wstring self = folder + L"\\test_win_knownfolders.exe";
    WT_CHECK(GetFileAttributesW(self.c_str()) != INVALID_FILE_ATTRIBUTES);
}

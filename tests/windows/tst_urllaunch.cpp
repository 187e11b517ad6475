// URL launching: what is refused never reaches the shell; an accepted URL
// reaches the program registered for its scheme; an unknown scheme is a
// plain failure.
#include "WinTest.h"

#include "platform/windows/native/Registry.h"
#include "platform/windows/native/UrlLaunch.h"

#include <windows.h>

#include <shellapi.h>

#include <fstream>
#include <sstream>

using namespace corvanet::win;

namespace {

// The process id keeps test runs going on at the same time apart, and the tick count separates
// later runs that get the same id.
std::wstring uniqueSuffix()
{
    return std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
}

// A folder of the test's own with the files it made, removed at the end.
struct TempFolder {
    std::wstring path;
    TempFolder()
    {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, base);
        // GetTempPathW returns a path that ends in a backslash, so the name is appended directly.
        path = std::wstring(base) + L"corvanet-url-" + uniqueSuffix();
        CreateDirectoryW(path.c_str(), nullptr);
    }
    // Clears one level only: files go, and the "." and ".." entries simply fail to delete. Tests
    // must not create subfolders here, since RemoveDirectoryW needs an empty folder.
    ~TempFolder()
    {
        WIN32_FIND_DATAW found;
        const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileW((path + L"\\" + found.cFileName).c_str());
            } while (FindNextFileW(find, &found));
            // Closed before the folder is removed, as an open search would keep it in use.
            FindClose(find);
        }
        RemoveDirectoryW(path.c_str());
    }
    std::wstring file(const wchar_t *name) const { return path + L"\\" + name; }
};

bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Looks every 100 ms and once more after the last sleep, so a file that appears during that sleep
// still counts.
bool waitForFile(const std::wstring &path, DWORD milliseconds)
{
    for (DWORD waited = 0; waited < milliseconds; waited += 100) {
        if (exists(path))
            return true;
        Sleep(100);
    }
    return exists(path);
}

// A file that cannot be opened gives an empty string, which lets the URL test call this before the
// handler has created its file.
std::string readAll(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::wstring systemFolder()
{
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    return folder;
}

} // namespace

// The rows also fix the order of the checks. "cmd.exe /c calc" has no scheme, yet it is reported
// for its space, so characters are judged first. A single letter before the colon counts as a
// drive, not a scheme, which is why "c:cmd.exe" is not absolute.
WT_TEST(onlyAbsoluteUrlsAreAccepted)
{
    const struct {
        const wchar_t *url;
        UrlCheck expected;
    } cases[] = {
        {L"https://example.com/path?q=1#top", UrlCheck::Accepted},
        {L"mailto:someone@example.com", UrlCheck::Accepted},
        {L"wxwork://auth?code=1", UrlCheck::Accepted},
        {L"ms-settings:network-wifi", UrlCheck::Accepted},
        {L"x-corvanet+test.1:a", UrlCheck::Accepted},
        {L"", UrlCheck::NotAbsolute},
        {L"notepad.exe", UrlCheck::NotAbsolute},
        {L"calc", UrlCheck::NotAbsolute},
        {L"-help", UrlCheck::NotAbsolute},
        {L"--open:x", UrlCheck::NotAbsolute},
        {L"C:\\Windows\\System32\\cmd.exe", UrlCheck::NotAbsolute},
        {L"c:cmd.exe", UrlCheck::NotAbsolute},
        {L"\\\\server\\share\\setup.exe", UrlCheck::NotAbsolute},
        {L"..\\tool.exe:x", UrlCheck::NotAbsolute},
        {L"1http://example.com", UrlCheck::NotAbsolute},
        {L"ht_tp://example.com", UrlCheck::NotAbsolute},
        {L"://example.com", UrlCheck::NotAbsolute},
        {L"https://example.com/a b", UrlCheck::BadCharacter},
        {L"https://example.com/\"x\"", UrlCheck::BadCharacter},
        {L"https://example.com/\nx", UrlCheck::BadCharacter},
        {L"https://example.com/\tx", UrlCheck::BadCharacter},
        {L"cmd.exe /c calc", UrlCheck::BadCharacter},
        {L"https:", UrlCheck::NothingAfterScheme},
        {L"file:///C:/Windows/System32/cmd.exe", UrlCheck::LocalFile},
        {L"FILE://server/share/setup.exe", UrlCheck::LocalFile},
    };
    for (const auto &c : cases)
        if (checkLaunchableUrl(c.url) != c.expected)
            wintest::fail(__FILE__, __LINE__,
                          wintest::show(c.url) + ": got " + std::to_string(int(checkLaunchableUrl(c.url)))
                              + ", expected " + std::to_string(int(c.expected)));
}

WT_TEST(refusedAddressesRunNothing)
{
    TempFolder folder;
    const std::wstring marker = folder.file(L"ran.txt");
    {
        // The inner block closes the stream, so the script is complete on disk before the shell
        // runs it.
        std::ofstream script(folder.file(L"probe.cmd").c_str());
        std::string path(marker.begin(), marker.end()); // the temp path is ASCII here
        script << "@echo ran> \"" << path << "\"\r\n";
    }
    // The probe does run when the shell is given it: the check below means something.
    SHELLEXECUTEINFOW control{};
    control.cbSize = sizeof(control);
    // Asks for the process handle so the probe can be waited for, and keeps error dialogs from
    // blocking an unattended run.
    control.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    control.lpVerb = L"open";
    const std::wstring probe = folder.file(L"probe.cmd");
    control.lpFile = probe.c_str();
    control.nShow = SW_HIDE;
    WT_CHECK(ShellExecuteExW(&control));
    // The shell may succeed without handing over a process, so the handle can be null. The wait
    // for the marker covers that case.
    if (control.hProcess) {
        WaitForSingleObject(control.hProcess, 20000);
        CloseHandle(control.hProcess);
    }
    WT_CHECK(waitForFile(marker, 5000));
    // From here on, a marker can only come from one of the refused addresses.
    WT_CHECK(DeleteFileW(marker.c_str()));

    std::wstring fileUrl = L"file:///" + probe;
    for (wchar_t &c : fileUrl)
        if (c == L'\\')
            c = L'/';
    // A bare name would be looked up in the current folder: make it the probe's.
    struct CurrentFolder {
        // Declared after the TempFolder, so it is destroyed first. The old folder is current again
        // before the temporary one is removed.
        wchar_t saved[MAX_PATH] = {};
        explicit CurrentFolder(const std::wstring &to)
        {
            GetCurrentDirectoryW(MAX_PATH, saved);
            SetCurrentDirectoryW(to.c_str());
        }
        ~CurrentFolder() { SetCurrentDirectoryW(saved); }
    } current(folder.path);
    const std::wstring refused[] = {probe, L"probe.cmd", L"probe", fileUrl, L"-probe.cmd", probe + L" x"};
    for (const std::wstring &url : refused)
        WT_CHECK(!launchUrl(url));
    // A program started by mistake would run on its own, so it gets time to write the marker
    // before its absence is checked.
    Sleep(1500);
    WT_CHECK(!exists(marker));
}

WT_TEST(urlReachesTheProgramRegisteredForItsScheme)
{
    TempFolder folder;
    const std::wstring scheme = L"corvanet-test-" + uniqueSuffix();
    // Under the merged class root: Wine does not read per-user classes.
    const std::wstring classKey = scheme;
    // Set up before the first registry write, so the keys are also removed when the test is left
    // early.
    struct Unregister {
        std::wstring key;
        ~Unregister() { deleteRegistryTree(HKEY_CLASSES_ROOT, key); }
    } unregister{classKey};
    const std::wstring received = folder.file(L"received.txt");
    WT_CHECK(writeRegistryString(HKEY_CLASSES_ROOT, classKey, L"", L"URL:Corvanet test"));
    // The presence of this value, even empty, marks the class as a URL scheme for the shell.
    WT_CHECK(writeRegistryString(HKEY_CLASSES_ROOT, classKey, L"URL Protocol", L""));
    // The shell puts the whole URL in place of %1. No space stands before the redirection, because
    // echo would write it too and the comparison below would fail.
    WT_CHECK(writeRegistryString(HKEY_CLASSES_ROOT, classKey + L"\\shell\\open\\command", L"",
                                 L"\"" + systemFolder() + L"\\cmd.exe\" /c echo %1> \"" + received + L"\""));

    WT_CHECK(launchUrl(scheme + L":hello"));
    // The handler has finished writing once its line is complete.
    std::string text;
    // The file exists before its text is complete, so the loop waits for the line end and not just
    // for the file, for 20 seconds at most.
    for (int waited = 0; waited < 20000 && text.find('\n') == std::string::npos; waited += 100) {
        Sleep(100);
        text = readAll(received);
    }
    const std::string expected(scheme.begin(), scheme.end());
    WT_CHECK_EQ(text.substr(0, text.find_first_of("\r\n")), expected + ":hello");
}

WT_TEST(schemeWithoutAProgramFails)
{
    // The unique suffix makes sure no program is registered for the scheme.
    WT_CHECK(!launchUrl(L"corvanet-unhandled-" + uniqueSuffix() + L":probe"));
}

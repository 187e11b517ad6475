#pragma once

// The system tools the client runs: "ipconfig /all", "tasklist /FO CSV /NH"
// and "msiexec /i <package>", each from the system folder, without a shell.
// Every call blocks until its tool has ended: callers with a user interface
// run them on a worker thread.

#include <optional>
#include <string>

namespace corvanet::win {

// "ipconfig.exe", "tasklist.exe" and "msiexec.exe" in the system folder.
std::wstring ipconfigPath();
std::wstring tasklistPath();
std::wstring msiexecPath();

// The decoded output of `ipconfig` (the system's when none is given) run with
// "/all", or nothing when it could not be started, ended with an exit code
// other than 0 or did not end within 30 seconds. Never throws.
std::optional<std::wstring> networkConfigurationListing();
std::optional<std::wstring> networkConfigurationListing(const std::wstring &ipconfig);

struct ProcessListingText {
    unsigned long exitCode = 0;
    // One line per process: "image","pid","session name","session#","mem usage".
    std::wstring output;
};

// `tasklist` (default: the system's) run with "/FO", "CSV", "/NH" and its
// decoded output. Throws StartError when it cannot be started and
// TimeoutError when it did not end within 30 seconds.
ProcessListingText processListing(const std::wstring &tasklist = tasklistPath());

// Starts `msiexec` (default: the system's) with "/i" and the package and
// returns when it has ended; its outcome is not looked at, its window is
// shown and there is no time limit (the user may take their time). Throws
// StartError when it cannot be started.
void runInstaller(const std::wstring &packagePath, const std::wstring &msiexec = msiexecPath());

} // namespace corvanet::win

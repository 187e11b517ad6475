/*
 * Turns each request for a system tool into one runProgram call with an argument list, and decodes
 * the captured bytes where the caller wants text. The two listings share the options built by
 * consoleTool, while the installer sets its own. The ipconfig functions fold every failure into an
 * empty result, whereas the others let exceptions through.
 */
#include "platform/windows/native/SystemCommands.h"

#include "platform/windows/native/ProcessRunner.h"

#include <chrono>

namespace corvanet::win {
namespace {

// A safety bound for a stuck tool, not a behavioural interval.
constexpr std::chrono::milliseconds kToolLimit{30000};

RunOptions consoleTool()
{
    RunOptions options;
    options.timeLimit = kToolLimit;
    return options;
}

} // namespace

std::wstring ipconfigPath()
{
    return systemToolPath(L"ipconfig.exe");
}

std::wstring tasklistPath()
{
    return systemToolPath(L"tasklist.exe");
}

std::wstring msiexecPath()
{
    return systemToolPath(L"msiexec.exe");
}

std::optional<std::wstring> networkConfigurationListing()
{
    // The path lookup sits inside this try because the overload's own handler does not cover
    // building its argument.
    try {
        return networkConfigurationListing(ipconfigPath());
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::wstring> networkConfigurationListing(const std::wstring &ipconfig)
{
    try {
        const RunResult result = runProgram(ipconfig, {L"/all"}, consoleTool());
        if (result.exitCode != 0)
            return std::nullopt;
        return decodeConsoleOutput(result.output);
    } catch (...) {
        return std::nullopt;
    }
}

ProcessListingText processListing(const std::wstring &tasklist)
{
    // A non-zero exit code is passed on beside the text, so the caller has to judge it.
    RunResult result = runProgram(tasklist, {L"/FO", L"CSV", L"/NH"}, consoleTool());
    return {result.exitCode, decodeConsoleOutput(result.output)};
}

void runInstaller(const std::wstring &packagePath, const std::wstring &msiexec)
{
    RunOptions options;
    options.captureOutput = false;
    options.windowless = false;
    runProgram(msiexec, {L"/i", packagePath}, options);
}

} // namespace corvanet::win

// Starting programs without a shell: quoting, waiting, output through a pipe,
// and "cannot start" told apart from "ended with code N".

#include "ProcessTestSupport.h"

#include "platform/windows/native/ProcessRunner.h"

#include <windows.h>
#include <shellapi.h>

#include <chrono>

using namespace corvanet::win;
using namespace wintest;

namespace {

// Arguments a shell or a naive quoter would change.
const std::vector<std::wstring> kAwkwardArguments{
    L"",
    L"two words",
    L"tab\there",
    L"say \"hi\"",
    L"\"",
    L"a & b | c ^ d % e < f > g ( h ) ! i",
    L"%PATH%",
    L"^&|",
    L"C:\\Program Files\\Corvanet\\",
    L"C:\\dir\\\\",
    L"back\\\\\"slash",
    L"\\\\server\\share\\x.msi",
    L"trailing\\",
    L"new\nline",
    L"\u4E2D\u6587 \u00E9",
    L"--flag=\"a b\"",
};

// Splits a command line with the system's own parser, so the quoting is judged by the rules
// Windows itself uses. The first element is the program, which is why the expected lists below
// start with it.
std::vector<std::wstring> parsedBack(const std::wstring &commandLine)
{
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::wstring> out;
    // A failed parse gives a null argv. The loop is then skipped and the empty result differs from
    // the expected list, so the check fails instead of crashing.
    for (int i = 0; argv && i < count; ++i)
        out.emplace_back(argv[i]);
    // The array and its strings are one block, so a single call frees them. The strings have been
    // copied into out by then, and LocalFree accepts null.
    LocalFree(argv);
    return out;
}

} // namespace

// Trying the arguments one at a time shows which one breaks. The joint run shows that the quoting
// of one does not spill into the next, as when a quoted path ends in a backslash: left undoubled,
// it would escape the closing quote.
WT_TEST(quotedArgumentsParseBackUnchanged)
{
    // The space means the program path needs quotes of its own.
    const std::wstring program = L"C:\\Program Files\\Tools\\tool.exe";
    for (const std::wstring &argument : kAwkwardArguments) {
        std::vector<std::wstring> expected{program, argument};
        WT_CHECK_EQ(parsedBack(buildCommandLine(program, {argument})), expected);
    }
    std::vector<std::wstring> all{program};
    all.insert(all.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
    WT_CHECK_EQ(parsedBack(buildCommandLine(program, kAwkwardArguments)), all);
    // Plain words stay as they are.
    WT_CHECK_EQ(quoteArgument(L"/all"), std::wstring(L"/all"));
    // Backslashes that do not stand before a quote are literal to the parser, so a path without
    // spaces needs no change.
    WT_CHECK_EQ(quoteArgument(L"C:\\a\\b.msi"), std::wstring(L"C:\\a\\b.msi"));
}

WT_TEST(childGetsArgumentsUnchangedAndIsWaitedFor)
{
    TempFolder folder;
    const std::wstring record = folder.file(L"args.bin");
    ScopedEnv mode(L"CORVANET_TEST_CHILD", L"args");
    ScopedEnv file(L"CORVANET_TEST_CHILD_FILE", record);

    const auto started = std::chrono::steady_clock::now();
    const RunResult result = runProgram(childProgramPath(), kAwkwardArguments);
    const auto took = std::chrono::steady_clock::now() - started;

    WT_CHECK_EQ(result.exitCode, 0ul);
    // The child sleeps 300 ms before it writes: the file is there because
    // the call waited for its end.
    WT_CHECK(fileExists(record));
    // The bound lies 50 ms below the child's sleep, which leaves room for coarse timers.
    WT_CHECK(took >= std::chrono::milliseconds(250));
    // The recorded list leaves out the program itself, so it is compared with the arguments alone.
    WT_CHECK_EQ(recordedArguments(record), kAwkwardArguments);
}

WT_TEST(largeOutputIsReadWhileTheProgramRuns)
{
    // Far more than any pipe buffer, on standard output and standard error.
    const size_t bytes = 3 * 1024 * 1024 + 17;
    ScopedEnv mode(L"CORVANET_TEST_CHILD", L"flood");
    ScopedEnv size(L"CORVANET_TEST_CHILD_BYTES", std::to_wstring(bytes));
    RunOptions options;
    // A runner that waited for the exit before reading would block here for good, with the child
    // stuck on a full pipe. The limit turns that into a TimeoutError.
    options.timeLimit = std::chrono::seconds(60);

    const RunResult result = runProgram(childProgramPath(), {}, options);

    // Ran and ended with its own code: a result, not an error.
    WT_CHECK_EQ(result.exitCode, 7ul);
    // Rebuilds the child's text and cuts it at the byte count. For 3145745 bytes that is 250527
    // whole lines, 0 to 250526, and then the four characters "line" of the next.
    std::string expected;
    for (size_t line = 0; expected.size() < bytes; ++line)
        expected += "line " + std::to_string(line) + "\r\n";
    expected.resize(bytes);
    WT_CHECK_EQ(result.output.size(), bytes);
    WT_CHECK(result.output == expected); // every piece, in order
}

// The grandchild keeps the write end of the pipe open, so end of file would come only after its
// minute. A run that waited for it would miss the 20 second bound below.
WT_TEST(aProcessLeftHoldingThePipeCannotHangTheRun)
{
    // The child starts a grandchild that inherits its output and sleeps for
    // a minute, prints the grandchild's id and ends at once.
    ScopedEnv mode(L"CORVANET_TEST_CHILD", L"orphan");
    const auto started = std::chrono::steady_clock::now();
    const RunResult result = runProgram(childProgramPath(), {});
    const auto took = std::chrono::steady_clock::now() - started;

    const std::string prefix = "grandchild ";
    WT_CHECK_EQ(result.output.substr(0, prefix.size()), prefix);
    // The id starts at index 11, right after the prefix, and stoul stops at the line ending.
    const DWORD grandchild = DWORD(std::stoul(result.output.substr(prefix.size())));
    // Removes the sleeper. If it has already gone, OpenProcess fails and nothing is left to do.
    // SYNCHRONIZE is needed for the wait, because TerminateProcess returns before the process has
    // ended.
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, grandchild)) {
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    WT_CHECK_EQ(result.exitCode, 0ul);
    WT_CHECK(took < std::chrono::seconds(20));
}

// Even with nothing kept, the child must be able to write all its 300000 bytes and end with its
// own code 7.
WT_TEST(outputCanBeDiscarded)
{
    ScopedEnv mode(L"CORVANET_TEST_CHILD", L"flood");
    ScopedEnv size(L"CORVANET_TEST_CHILD_BYTES", L"300000");
    RunOptions options;
    options.captureOutput = false;
    options.timeLimit = std::chrono::seconds(60);
    const RunResult result = runProgram(childProgramPath(), {}, options);
    WT_CHECK_EQ(result.exitCode, 7ul);
    WT_CHECK(result.output.empty());
}

WT_TEST(programsThatCannotStartAreErrorsWithTheSystemsMessage)
{
    TempFolder folder;
    writeFileBytes(folder.file(L"not-a-program.exe"), "plain text, no program");
    struct Case {
        const wchar_t *what;
        std::wstring program;
        unsigned long code; // 0: refused before the system is asked
    };
    const Case cases[] = {
        {L"missing file", folder.file(L"missing.exe"), ERROR_FILE_NOT_FOUND},
        {L"missing folder", folder.file(L"none\\tool.exe"), ERROR_PATH_NOT_FOUND},
        {L"not a program", folder.file(L"not-a-program.exe"), ERROR_BAD_EXE_FORMAT},
        {L"relative name", L"test_child.exe", 0},
        {L"empty", L"", 0},
        {L"quote in the path", folder.file(L"a\"b.exe"), 0},
    };
    for (const Case &c : cases) {
        // Without this flag a run that throws nothing would skip the catch block and pass
        // unnoticed.
        bool thrown = false;
        try {
            runProgram(c.program, {L"/all"});
        } catch (const StartError &error) {
            thrown = true;
            WT_CHECK_EQ(error.program(), c.program);
            WT_CHECK_EQ(error.code(), c.code);
            // Refusals with code 0 have no system text to compare with, but must still explain
            // themselves.
            WT_CHECK(!error.message().empty());
            if (c.code != 0)
                WT_CHECK_EQ(error.message(), systemMessage(c.code));
            WT_CHECK(std::string(error.what()).find("cannot start") == 0);
        }
        if (!thrown)
            fail(__FILE__, __LINE__, "no StartError for " + show(c.what));
    }
}

WT_TEST(programsAreNeverLookedUpInTheCurrentFolder)
{
    // A program of the asked name sits in the current folder; it must not run.
    TempFolder folder;
    WT_CHECK(CopyFileW(childProgramPath().c_str(), folder.file(L"tool.exe").c_str(), FALSE));
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    // The current folder belongs to the whole process. It is put back before the checks and before
    // the TempFolder goes, since Windows does not remove a folder that is a process's current one.
    SetCurrentDirectoryW(folder.path().c_str());
    ScopedEnv mode(L"CORVANET_TEST_CHILD", L"args");
    ScopedEnv file(L"CORVANET_TEST_CHILD_FILE", folder.file(L"ran.bin"));
    bool refused = false;
    try {
        runProgram(L"tool.exe", {});
    } catch (const StartError &) {
        refused = true;
    }
    SetCurrentDirectoryW(previous);
    WT_CHECK(refused);
    WT_CHECK(!fileExists(folder.file(L"ran.bin")));
}

// Both halves matter: the limit must be reported as TimeoutError, and the call must return long
// before a hanging child would let it.
WT_TEST(aProgramOverItsTimeLimitIsEnded)
{
    ScopedEnv mode(L"CORVANET_TEST_CHILD", L"hang");
    RunOptions options;
    options.timeLimit = std::chrono::milliseconds(300);
    const auto started = std::chrono::steady_clock::now();
    bool timedOut = false;
    try {
        runProgram(childProgramPath(), {}, options);
    } catch (const TimeoutError &) {
        timedOut = true;
    }
    WT_CHECK(timedOut);
    WT_CHECK(std::chrono::steady_clock::now() - started < std::chrono::seconds(20));
}

WT_TEST(systemToolsComeFromTheSystemFolder)
{
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    WT_CHECK(n > 0);
    for (const wchar_t *tool : {L"ipconfig.exe", L"tasklist.exe", L"msiexec.exe"}) {
        const std::wstring path = systemToolPath(tool);
        // On success n is the length without the terminating null, so this takes exactly the
        // folder name.
        WT_CHECK_EQ(path, std::wstring(system, n) + L"\\" + tool);
        WT_CHECK(fileExists(path));
    }
}

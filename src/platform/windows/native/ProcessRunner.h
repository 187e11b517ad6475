#pragma once

// Starting a program directly (never through a shell) by its full path,
// capturing its standard output and waiting for its end.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvanet::win {

// The program could not be started at all (it never ran, so it has no exit
// code). what() holds the program and the system's message, as UTF-8.
class StartError : public std::runtime_error {
public:
    StartError(const std::wstring &program, unsigned long code, const std::wstring &message);
    const std::wstring &program() const { return m_program; }
    // The system error code (GetLastError), 0 when the path itself was refused.
    unsigned long code() const { return m_code; }
    const std::wstring &message() const { return m_message; }

private:
    std::wstring m_program;
    unsigned long m_code;
    std::wstring m_message;
};

// The program ran longer than it was given and was ended.
class TimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RunOptions {
    // Standard output through a pipe into RunResult::output; otherwise it goes
    // to the null device like standard input and standard error always do.
    bool captureOutput = true;
    // A console tool gets a console without a window; a program with a user
    // interface of its own (msiexec) must not be hidden.
    bool windowless = true;
    // Ends the program after this long (TimeoutError); none: wait for ever.
    std::optional<std::chrono::milliseconds> timeLimit;
};

struct RunResult {
    unsigned long exitCode = 0;
    // The raw bytes of standard output, in the program's own encoding.
    std::string output;
};

// Starts `program` (a full path; nothing is searched) with `arguments`, each
// passed so that the C runtime's and CommandLineToArgvW's parsing give it
// back unchanged, reads its standard output while it runs and returns after
// its end. Throws StartError when it cannot start, TimeoutError after the
// time limit; a program that ran and failed is a result with its exit code.
RunResult runProgram(const std::wstring &program, const std::vector<std::wstring> &arguments,
                     const RunOptions &options = {});

// One argument in the form the C runtime's parser turns back into it.
std::wstring quoteArgument(std::wstring_view argument);
// The whole command line: the program quoted, then the quoted arguments.
std::wstring buildCommandLine(std::wstring_view program, const std::vector<std::wstring> &arguments);

// The full path of a tool in the system folder (e.g. L"ipconfig.exe"), so a
// file of the same name in the current folder or on PATH is never run.
std::wstring systemToolPath(std::wstring_view fileName);

// The system's text for an error code, without the final line break.
std::wstring systemMessage(unsigned long code);

// Decodes bytes of the given code page; invalid sequences become U+FFFD.
std::wstring decodeCodePage(std::string_view bytes, unsigned codePage);
// Decodes what a console tool wrote into a pipe (see the .cpp for why this is
// the OEM code page).
std::wstring decodeConsoleOutput(std::string_view bytes);

// UTF-8 for messages (exception texts).
std::string toUtf8(std::wstring_view text);

} // namespace corvanet::win

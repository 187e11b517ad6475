#include "platform/windows/native/ProcessRunner.h"

#include <windows.h>
#include <shlwapi.h>

#include <memory>
#include <utility>

namespace corvanet::win {
namespace {

std::string startErrorText(const std::wstring &program, unsigned long code, const std::wstring &message)
{
    std::string text = "cannot start " + toUtf8(program) + ": " + toUtf8(message);
    if (code != 0)
        text += " (error " + std::to_string(code) + ")";
    return text;
}

struct HandleCloser {
    void operator()(HANDLE h) const
    {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

[[noreturn]] void throwStartError(const std::wstring &program, DWORD code)
{
    throw StartError(program, code, systemMessage(code));
}

// How long output may still come after the program has ended: only a
// process that inherited the pipe from it (its own child, or the console
// host that serves its windowless console) can still hold it open.
constexpr DWORD kAfterExitGraceMs = 2000;

// The reading side of the output pipe, drained on a thread of its own so a
// child that writes more than the pipe holds never waits for us while we wait
// for it. It only reads what is there, so it can be told to stop instead of
// hanging in a read when a stray holder keeps the pipe open.
struct PipeReader {
    HANDLE pipe = nullptr;
    HANDLE stop = nullptr;
    std::string bytes;

    // Reads what is waiting; false when every writer is gone.
    bool drain()
    {
        char chunk[64 * 1024];
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
                return false; // ERROR_BROKEN_PIPE: the output is complete
            if (available == 0)
                return true;
            DWORD got = 0;
            if (!ReadFile(pipe, chunk, available < sizeof chunk ? available : DWORD(sizeof chunk), &got, nullptr)
                || got == 0)
                return false;
            bytes.append(chunk, got);
        }
    }

    static DWORD WINAPI run(void *self)
    {
        auto *reader = static_cast<PipeReader *>(self);
        while (reader->drain()) {
            if (WaitForSingleObject(reader->stop, 5) == WAIT_OBJECT_0) {
                reader->drain();
                break;
            }
        }
        return 0;
    }
};

} // namespace

StartError::StartError(const std::wstring &program, unsigned long code, const std::wstring &message)
    : std::runtime_error(startErrorText(program, code, message)), m_program(program), m_code(code), m_message(message)
{
}

std::string toUtf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring systemMessage(unsigned long code)
{
    wchar_t *buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text = n > 0 && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty())
        text = L"system error " + std::to_wstring(code);
    return text;
}

std::wstring quoteArgument(std::wstring_view argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    // Backslashes are literal unless a quote follows them: before an
    // embedded quote and before the closing quote their number is doubled.
    std::wstring out(1, L'"');
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring buildCommandLine(std::wstring_view program, const std::vector<std::wstring> &arguments)
{
    // The program name is parsed by other rules (no escapes): it is quoted
    // whole, which is why a path holding a quote is refused before this.
    std::wstring line = L"\"" + std::wstring(program) + L"\"";
    for (const std::wstring &argument : arguments)
        line += L" " + quoteArgument(argument);
    return line;
}

std::wstring systemToolPath(std::wstring_view fileName)
{
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        throw std::runtime_error("the system folder is unknown: " + toUtf8(systemMessage(GetLastError())));
    std::wstring path(folder, n);
    if (path.back() != L'\\')
        path += L'\\';
    return path + std::wstring(fileName);
}

std::wstring decodeCodePage(std::string_view bytes, unsigned codePage)
{
    if (bytes.empty())
        return {};
    const int n = MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    if (n <= 0)
        throw std::runtime_error("cannot decode output of code page " + std::to_string(codePage) + ": "
                                 + toUtf8(systemMessage(GetLastError())));
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), out.data(), n);
    return out;
}

std::wstring decodeConsoleOutput(std::string_view bytes)
{
    // Console tools such as ipconfig and tasklist write to a pipe in their
    // console's output code page, not in the ANSI code page that GUI
    // programs use. The tools run here get a console of their own (no
    // window), whose code page is the system's OEM code page (437, 850, 936,
    // ...; 65001 where the system is switched to UTF-8). That is the
    // system's code page these texts are in; ANSI (1252 against 850 in
    // western Europe) would garble every non-ASCII letter. In a Chinese
    // system both are 936.
    return decodeCodePage(bytes, CP_OEMCP);
}

RunResult runProgram(const std::wstring &program, const std::vector<std::wstring> &arguments,
                     const RunOptions &options)
{
    if (program.empty() || PathIsRelativeW(program.c_str()))
        throw StartError(program, 0, L"not a full path; programs are never searched for");
    if (program.find(L'"') != std::wstring::npos)
        throw StartError(program, 0, L"a program path cannot hold a quote");

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr));
    if (nul.get() == INVALID_HANDLE_VALUE) {
        nul.release();
        throwStartError(program, GetLastError());
    }
    Handle readEnd;
    Handle writeEnd;
    if (options.captureOutput) {
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        if (!CreatePipe(&r, &w, &inheritable, 64 * 1024))
            throwStartError(program, GetLastError());
        readEnd.reset(r);
        writeEnd.reset(w);
        // Only the child's end is inherited; ours must not keep a second
        // writer alive in the child.
        SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    }

    // The child inherits exactly these handles, not every inheritable handle
    // of this process: a pipe of another run started at the same time would
    // otherwise stay open in this child and that run would never see its end.
    std::vector<HANDLE> inherited{nul.get()};
    if (writeEnd)
        inherited.push_back(writeEnd.get());
    SIZE_T attributeSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<unsigned char> attributeBuffer(attributeSize);
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize))
        throwStartError(program, GetLastError());
    struct AttributeListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListGuard() { DeleteProcThreadAttributeList(list); }
    } attributeGuard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr))
        throwStartError(program, GetLastError());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = writeEnd ? writeEnd.get() : nul.get();
    startup.StartupInfo.hStdError = nul.get();
    startup.lpAttributeList = attributes;

    std::wstring commandLine = buildCommandLine(program, arguments); // CreateProcessW may write into it
    PROCESS_INFORMATION info{};
    const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | (options.windowless ? CREATE_NO_WINDOW : 0);
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &info))
        throwStartError(program, GetLastError());
    Handle process(info.hProcess);
    CloseHandle(info.hThread);
    // From here on only the child writes: its exit closes the pipe.
    writeEnd.reset();
    nul.reset();

    Handle stopReading(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    PipeReader reader{readEnd.get(), stopReading.get(), {}};
    Handle readerThread;
    if (readEnd) {
        if (stopReading)
            readerThread.reset(CreateThread(nullptr, 0, &PipeReader::run, &reader, 0, nullptr));
        if (!readerThread) {
            const DWORD code = GetLastError();
            TerminateProcess(process.get(), code);
            WaitForSingleObject(process.get(), INFINITE);
            throw std::runtime_error("cannot read the output of " + toUtf8(program) + ": "
                                     + toUtf8(systemMessage(code)));
        }
    }

    const DWORD waitLimit = options.timeLimit ? DWORD(options.timeLimit->count()) : INFINITE;
    bool timedOut = false;
    if (WaitForSingleObject(process.get(), waitLimit) == WAIT_TIMEOUT) {
        timedOut = true;
        TerminateProcess(process.get(), ERROR_TIMEOUT);
        WaitForSingleObject(process.get(), INFINITE);
    }
    if (readerThread && WaitForSingleObject(readerThread.get(), kAfterExitGraceMs) == WAIT_TIMEOUT) {
        SetEvent(stopReading.get());
        WaitForSingleObject(readerThread.get(), INFINITE);
    }
    if (timedOut)
        throw TimeoutError(toUtf8(program) + " did not end within " + std::to_string(options.timeLimit->count())
                           + " ms and was ended");

    RunResult result;
    DWORD exitCode = 0;
    GetExitCodeProcess(process.get(), &exitCode);
    result.exitCode = exitCode;
    result.output = std::move(reader.bytes);
    return result;
}

} // namespace corvanet::win

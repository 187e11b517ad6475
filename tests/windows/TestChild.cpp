// A stand-in program that the Windows tests start in place of the system's
// tools. What it does is chosen by the environment (CORVANET_TEST_CHILD), so
// its command line stays exactly what the caller passed:
//   args      waits 300 ms, then writes its arguments (as CommandLineToArgvW
//             gives them, each ended by a NUL, UTF-16) to the file named in
//             CORVANET_TEST_CHILD_FILE; exits 0
//   flood     writes CORVANET_TEST_CHILD_BYTES bytes of numbered lines to
//             standard output and as many to standard error; exits 7
//   hang      sleeps for a minute
//   orphan    starts itself in "hang" mode, inheriting its standard output,
//             prints "grandchild <id>" and exits 0 at once
//   tasklist  with exactly /FO CSV /NH: the running processes in that form,
//             read with the Toolhelp snapshot (Wine's tasklist prints none);
//             other arguments: exit 1

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring env(const wchar_t *name)
{
    wchar_t value[4096];
    const DWORD n = GetEnvironmentVariableW(name, value, 4096);
    return n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring();
}

std::vector<std::wstring> arguments()
{
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> out;
    for (int i = 1; argv && i < count; ++i)
        out.emplace_back(argv[i]);
    LocalFree(argv);
    return out;
}

bool writeAll(HANDLE to, const std::string &bytes)
{
    DWORD written = 0;
    return WriteFile(to, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
}

int writeArguments()
{
    Sleep(300);
    std::wstring record;
    for (const std::wstring &argument : arguments())
        record += argument + L'\0';
    HANDLE file = CreateFileW(env(L"CORVANET_TEST_CHILD_FILE").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    const bool ok = writeAll(file, std::string(reinterpret_cast<const char *>(record.data()),
                                               record.size() * sizeof(wchar_t)));
    CloseHandle(file);
    return ok ? 0 : 3;
}

int flood()
{
    const size_t total = std::stoul(env(L"CORVANET_TEST_CHILD_BYTES"));
    std::string all;
    for (size_t line = 0; all.size() < total; ++line)
        all += "line " + std::to_string(line) + "\r\n";
    all.resize(total);
    // In pieces, as a tool prints: each write blocks while the pipe is full.
    for (size_t at = 0; at < all.size(); at += 1000) {
        const std::string piece = all.substr(at, 1000);
        if (!writeAll(GetStdHandle(STD_OUTPUT_HANDLE), piece) || !writeAll(GetStdHandle(STD_ERROR_HANDLE), piece))
            return 4;
    }
    return 7;
}

std::string csv(const std::wstring &text)
{
    std::string out = "\"";
    const int n = WideCharToMultiByte(CP_OEMCP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_OEMCP, 0, text.data(), int(text.size()), bytes.data(), n, nullptr, nullptr);
    return out + bytes + "\"";
}

std::wstring kilobytes(SIZE_T bytes)
{
    std::wstring digits = std::to_wstring(bytes / 1024);
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(size_t(at), L",");
    return digits + L" K";
}

int tasklist()
{
    if (arguments() != std::vector<std::wstring>{L"/FO", L"CSV", L"/NH"})
        return 1;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 1;
    std::string listing;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        DWORD session = 0;
        ProcessIdToSessionId(entry.th32ProcessID, &session);
        SIZE_T memory = 0;
        if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)) {
            PROCESS_MEMORY_COUNTERS counters{};
            if (GetProcessMemoryInfo(process, &counters, sizeof counters))
                memory = counters.WorkingSetSize;
            CloseHandle(process);
        }
        listing += csv(entry.szExeFile) + "," + csv(std::to_wstring(entry.th32ProcessID)) + ","
            + csv(session == 0 ? L"Services" : L"Console") + "," + csv(std::to_wstring(session)) + ","
            + csv(kilobytes(memory)) + "\r\n";
    }
    CloseHandle(snapshot);
    return writeAll(GetStdHandle(STD_OUTPUT_HANDLE), listing) ? 0 : 1;
}

} // namespace

int orphan()
{
    SetEnvironmentVariableW(L"CORVANET_TEST_CHILD", L"hang");
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    SetHandleInformation(startup.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return 5;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return writeAll(GetStdHandle(STD_OUTPUT_HANDLE), "grandchild " + std::to_string(info.dwProcessId) + "\r\n") ? 0 : 6;
}

int main()
{
    const std::wstring mode = env(L"CORVANET_TEST_CHILD");
    if (mode == L"args")
        return writeArguments();
    if (mode == L"flood")
        return flood();
    if (mode == L"hang") {
        Sleep(60000);
        return 0;
    }
    if (mode == L"orphan")
        return orphan();
    if (mode == L"tasklist")
        return tasklist();
    std::fprintf(stderr, "CORVANET_TEST_CHILD: args, flood, hang, orphan or tasklist\n");
    return 9;
}

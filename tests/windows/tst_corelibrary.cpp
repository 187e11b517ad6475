// The binding's loader against real DLLs: the stand-in core (devkit/core) at
// "libcore/bin/libcore.dll" below this program, a core that lacks two entry
// points, and a core with a dependency of its own (testcore/).
#include "ProcessTestSupport.h"
#include "WinTest.h"

#include "platform/windows/native/KnownFolders.h"
#include "platform/windows/native/WinLibraryLoader.h"

#include <nlohmann/json.hpp>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

using namespace corvanet;

namespace {

using ConnectFn = void (*)(const char *);
using CloseFn = void (*)();
using TextFn = const char *(*)();

std::wstring modulePath(void *module)
{
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module), path, MAX_PATH);
    return std::wstring(path, n);
}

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

template<typename Fn>
Fn entryPoint(void *library, const char *name)
{
    const win::LoaderResult found = win::findEntryPoint(library, name);
    if (!found.value)
        wintest::fail(__FILE__, __LINE__, std::string("no entry point ") + name + ": " + wintest::show(found.errorText));
    return reinterpret_cast<Fn>(found.value);
}

// The text plus its NUL in a buffer the core owns from then on.
char *handOver(const std::string &text)
{
    auto *buffer = static_cast<char *>(win::allocateHandOver(text.size() + 1));
    WT_CHECK(buffer != nullptr);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return buffer;
}

// Polls "getNetInfo" (each answer a JSON object of texts) until its status is
// `wanted`; the engine lines of every answer are collected in `engineLog`.
bool awaitStatus(TextFn getNetInfo, const std::string &wanted, std::string &engineLog)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const char *text = getNetInfo();
        WT_CHECK(text != nullptr);
        const nlohmann::json info = nlohmann::json::parse(text);
        WT_CHECK(info.is_object());
        for (const auto &[key, value] : info.items())
            WT_CHECK(value.is_string());
        if (info.contains("singboxLog"))
            engineLog += info["singboxLog"].get<std::string>() + "\n";
        if (info.value("status", "") == wanted)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

WT_TEST(standInCoreRunsThroughItsStates)
{
    // Quick state changes; the DLL reads them through the same C runtime.
    _putenv_s("CORVANET_DEVCORE_CONNECT_DELAY_MS", "50");
    _putenv_s("CORVANET_DEVCORE_DISCONNECT_DELAY_MS", "50");
    _putenv_s("CORVANET_DEVCORE_RATE_WINDOW_MS", "50");

    // A relative path counts from the program's folder: a copy of another core
    // planted at the same relative path below the current directory is ignored.
    wintest::TempFolder folder;
    const std::filesystem::path planted(folder.path());
    std::filesystem::create_directories(planted / L"libcore" / L"bin");
    std::filesystem::copy_file(std::filesystem::path(win::applicationFolder()) / L"testcore" / L"partial" / L"libcore.dll",
                               planted / L"libcore" / L"bin" / L"libcore.dll");
    win::LoaderResult opened;
    {
        CurrentDirectory cwd(planted);
        opened = win::openLibrary(L"libcore/bin/libcore.dll");
    }
    WT_CHECK_EQ(opened.errorText, std::wstring());
    WT_CHECK(opened.value != nullptr);
    WT_CHECK_EQ(modulePath(opened.value), win::applicationFolder() + L"\\libcore\\bin\\libcore.dll");

    const auto connect = entryPoint<ConnectFn>(opened.value, "connect");
    const auto close = entryPoint<CloseFn>(opened.value, "close");
    const auto getStatus = entryPoint<TextFn>(opened.value, "getStatus");
    const auto getNetInfo = entryPoint<TextFn>(opened.value, "getNetInfo");
    std::string engineLog;

    WT_CHECK_EQ(std::string(getStatus()), std::string("disconnected"));
    WT_CHECK(awaitStatus(getNetInfo, "disconnected", engineLog));

    // Not a configuration the core can run.
    connect(handOver("not json"));
    WT_CHECK(awaitStatus(getNetInfo, "invalid", engineLog));
    WT_CHECK_EQ(std::string(getStatus()), std::string("invalid"));

    // The buffer is the core's: it is released with CoTaskMemFree in there.
    connect(handOver(R"({"inbounds":[{"type":"tun","tag":"tun-in"}]})"));
    WT_CHECK(awaitStatus(getNetInfo, "connected", engineLog));
    WT_CHECK_EQ(std::string(getStatus()), std::string("connected"));
    WT_CHECK(engineLog.find("inbound/tun[tun-in]: started") != std::string::npos);
    // The first rate window ends after 50 ms; its counters follow.
    bool counted = false;
    for (int attempt = 0; attempt < 250 && !counted; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const nlohmann::json info = nlohmann::json::parse(getNetInfo());
        counted = std::stoll(info.at("duration").get<std::string>()) > 0
            && std::stoll(info.at("received").get<std::string>()) > 0 && info.at("status") == "connected";
    }
    WT_CHECK(counted);

    close();
    WT_CHECK(awaitStatus(getNetInfo, "disconnected", engineLog));
    WT_CHECK_EQ(std::string(getStatus()), std::string("disconnected"));
    // Closing when no tunnel runs is allowed.
    close();
    WT_CHECK(awaitStatus(getNetInfo, "disconnected", engineLog));

    // System-proxy mode is simulated in the Windows build.
    connect(handOver(R"({"inbounds":[{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":18999}]})"));
    WT_CHECK(awaitStatus(getNetInfo, "connected", engineLog));
    WT_CHECK(engineLog.find("inbound/mixed[mixed-in]: started (simulated)") != std::string::npos);
    close();
    WT_CHECK(awaitStatus(getNetInfo, "disconnected", engineLog));
}

WT_TEST(missingLibraryFailsWithTheLoadersError)
{
    const std::wstring absent[] = {L"libcore/bin/absent.dll", win::applicationFolder() + L"\\no-such-folder\\libcore.dll"};
    for (const std::wstring &path : absent) {
        const win::LoaderResult opened = win::openLibrary(path);
        WT_CHECK(opened.value == nullptr);
        WT_CHECK(opened.error == ERROR_MOD_NOT_FOUND || opened.error == ERROR_PATH_NOT_FOUND);
        WT_CHECK(opened.errorText.find(L"(error " + std::to_wstring(opened.error) + L")") != std::wstring::npos);
        // The system's message comes first, not only the number.
        WT_CHECK(opened.errorText.rfind(L"error ", 0) != 0);
    }
    WT_CHECK_EQ(win::openLibrary(L"libcore/bin/absent.dll").error, static_cast<unsigned long>(ERROR_MOD_NOT_FOUND));
}

WT_TEST(missingEntryPointFailsAtItsLookupOnly)
{
    const win::LoaderResult opened = win::openLibrary(L"testcore/partial/libcore.dll");
    WT_CHECK_EQ(opened.errorText, std::wstring());
    for (const char *missing : {"close", "getNetInfo"}) {
        const win::LoaderResult found = win::findEntryPoint(opened.value, missing);
        WT_CHECK(found.value == nullptr);
        WT_CHECK_EQ(found.error, static_cast<unsigned long>(ERROR_PROC_NOT_FOUND));
        WT_CHECK(found.errorText.find(L"(error 127)") != std::wstring::npos);
    }
    const auto getStatus = entryPoint<TextFn>(opened.value, "getStatus");
    WT_CHECK_EQ(std::string(getStatus()), std::string("disconnected"));
    entryPoint<ConnectFn>(opened.value, "connect")(handOver("{}"));
    WT_CHECK_EQ(std::string(getStatus()), std::string("connected"));
}

WT_TEST(coreDependenciesComeFromItsOwnFolderOnly)
{
    // One case, in this order: once the helper is loaded, any later load
    // would find it in memory by name.
    const std::filesystem::path cores = std::filesystem::path(win::applicationFolder()) / L"testcore";
    {
        // The helper sits in the current directory, not beside this core.
        CurrentDirectory cwd(cores / L"withdep");
        const win::LoaderResult orphan = win::openLibrary((cores / L"orphan" / L"libcore.dll").wstring());
        WT_CHECK(orphan.value == nullptr);
        WT_CHECK_EQ(orphan.error, static_cast<unsigned long>(ERROR_MOD_NOT_FOUND));
    }
    const win::LoaderResult opened = win::openLibrary(L"testcore/withdep/libcore.dll");
    WT_CHECK_EQ(opened.errorText, std::wstring());
    WT_CHECK_EQ(std::string(entryPoint<TextFn>(opened.value, "getStatus")()), std::string("helper beside the core"));
}

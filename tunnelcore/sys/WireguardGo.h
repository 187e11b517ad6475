#pragma once
// One wireguard-go process in the foreground for one interface: started with
// fork/exec and an explicit argument vector and environment, its output read
// line by line, ready once its configuration socket answers, ended with
// SIGTERM and, when that is not enough, SIGKILL.
//
// The child gets PR_SET_PDEATHSIG(SIGTERM): it ends when the THREAD that
// started it ends (that is how the kernel defines the parent here), so start
// it from a thread that lives as long as the tunnel, and stop it from anywhere.

#include "Uapi.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace tunnel::sys {

inline constexpr const char *kWireguardGoBinary = "/usr/bin/wireguard-go";

struct WireguardGoOptions {
    std::string binary = kWireguardGoBinary;
    // LOG_LEVEL of the engine: "verbose" (also "debug"), "error" or "silent".
    std::string logLevel = "verbose";
    // Where the engine makes its socket (it is fixed in the engine; tests that
    // fake the engine point this elsewhere).
    std::string uapiDirectory = kUapiDirectory;
    // >= 0: the process runs inside this network namespace (its tun device and
    // its UDP socket are made there); otherwise in the calling thread's.
    int netnsFd = -1;
    std::chrono::milliseconds startTimeout{5000};
    // Each line of the engine's stdout and stderr, without its line break,
    // called on the reader thread.
    std::function<void(const std::string &)> onLine;
};

class WireguardGo {
public:
    WireguardGo() = default;
    ~WireguardGo();
    WireguardGo(const WireguardGo &) = delete;
    WireguardGo &operator=(const WireguardGo &) = delete;

    // Starts the engine for `ifname` and waits until its socket answers;
    // on failure nothing is left running.
    std::string start(const std::string &ifname, WireguardGoOptions options);
    // Ends the engine (SIGTERM, `grace`, SIGKILL), reaps it and its reader.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

    pid_t pid() const { return pid_; }
    // Whether the process is still there (reaps it when it has ended).
    bool running();
    // How it ended ("exit status 1", "signal 15"), empty while it runs.
    std::string exitText() const { return exitText_; }

private:
    bool reap(bool block);
    void readOutput(int pipeFd, int wakeFd);

    pid_t pid_ = -1;
    std::string ifname_;
    std::string exitText_;
    std::thread reader_;
    int wakeFd_ = -1;
    std::function<void(const std::string &)> onLine_;
};

} // namespace tunnel::sys

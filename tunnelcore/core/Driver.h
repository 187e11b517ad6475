#pragma once
// The production tunnel core's driver: one thread of its own runs the
// commands that "connect" and "close" queue, talks to the privileged tunnel
// helper, and keeps the state that "getStatus" and "getNetInfo" report ready,
// so that every entry point returns at once.
//
// States: "disconnected"; "connecting" from a connect until the first
// WireGuard handshake; "connected"; "disconnecting" while a tunnel is taken
// down; "invalid" when a connect cannot start a tunnel at all (a configuration
// this core cannot honour, no helper, a helper that refuses, a peer name that
// does not resolve, a proxy port that cannot be opened). A tunnel that ends
// on its own (the helper went away) is "disconnected".

#include "Resolver.h"
#include "SystemProxy.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tunnel::core {

struct DriverSettings {
    std::string socketPath; // the helper's socket; empty: tunnel::protocol::socketPath() at each connect
    std::chrono::milliseconds statsInterval{500};
    std::chrono::milliseconds rateWindow{1000};
    std::chrono::milliseconds firstSilenceNotice{5000};   // no handshake yet: first log line
    std::chrono::milliseconds silenceNoticeRepeat{15000}; // and then every
    std::chrono::milliseconds upTimeout{30000};
    std::chrono::milliseconds requestTimeout{5000};
    std::chrono::milliseconds dialTimeout{10000};
    Resolver resolver;                                    // empty: the host's resolver
    std::function<std::unique_ptr<SystemProxy>()> systemProxy; // empty: the desktop's setting
};

class Driver {
public:
    explicit Driver(DriverSettings settings = {});
    // Takes a running tunnel down and stops the thread.
    ~Driver();
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    // Queues a start with this configuration; a running tunnel is closed first.
    void connect(std::string config);
    // Queues a stop; valid in any state.
    void close();

    std::string status() const;
    // A JSON object of texts: "status", "sent" and "received" (bytes per
    // second), "duration" (ms since connected), and "log" / "singboxLog" with
    // the lines gathered since the previous call.
    std::string netInfo();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tunnel::core

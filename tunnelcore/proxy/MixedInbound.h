#pragma once
// The local proxy of system-proxy mode: accepts HTTP CONNECT, absolute-form HTTP
// requests and SOCKS5 (no authentication, CONNECT) on one loopback TCP port and
// relays each connection to its destination, counting the bytes. Where the
// outgoing connection is opened is the owner's choice (the "dial" hook): the
// development core dials from the host, the production core through the tunnel.

#include "Dial.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tunnel::proxy {

class MixedInbound {
public:
    struct Hooks {
        std::function<void(const std::string&)> log;  // one engine log line
        std::atomic<std::uint64_t>* sent = nullptr;    // client -> destination
        std::atomic<std::uint64_t>* received = nullptr; // destination -> client
        // Opens the connection to host:port (a name or an address); it gives
        // up when cancelFd becomes readable (the inbound is stopping). Called on
        // the connection's own thread, so it may block. Empty: dialDirect.
        std::function<DialResult(const std::string& host, std::uint16_t port, int cancelFd)> dial;
    };

    MixedInbound(std::string tag, Hooks hooks);
    ~MixedInbound();
    MixedInbound(const MixedInbound&) = delete;
    MixedInbound& operator=(const MixedInbound&) = delete;

    // Opens the listening socket and starts accepting. Returns "" on success,
    // otherwise why the socket could not be opened.
    std::string start(const std::string& address, std::uint16_t port);
    // Stops accepting, ends every relayed connection and joins all threads.
    void stop();

private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void acceptLoop();
    void serve(int fd, const std::string& peer);
    void reapFinished(bool all);

    std::string tag_;
    std::string prefix_;
    Hooks hooks_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::thread acceptThread_;
    std::list<Connection> connections_; // only touched by the accept thread
};

} // namespace tunnel::proxy

#pragma once
// The helper's listening side: a Unix stream socket of its own or one handed
// over by systemd, a credential check on every connection before anything is
// read, and one thread per accepted connection, each owning at most one tunnel.
// Stopping ends every connection, which takes its tunnel down.

#include "Access.h"
#include "Session.h"

#include "common/HelperProtocol.h"
#include "sys/Fd.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tunnel::helper {

struct ServerOptions {
    std::string socketPath = protocol::kDefaultSocketPath;
    // >= 0: an already listening socket to serve (socket activation); the
    // helper then neither creates nor removes the socket file.
    int listenFd = -1;
    AccessPolicy access;
    SessionSettings session;
    // Remove rules and routes a killed helper left in our ranges, at open().
    bool removeStale = true;
    std::size_t maxConnections = 64;
    // How sessions are made; empty: real tunnels (TunnelSession).
    SessionFactory factory;
};

class Server {
public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    std::string open();
    // Serves until stop() or until `stopFd` (a signalfd, say) is readable.
    void run(int stopFd = -1);
    // Callable from any thread.
    void stop();

    // Deletes rules in the helper's priority range and flushes its tables, in
    // the namespace `nl` belongs to. Returns how many items were removed.
    static int removeStale(sys::Netlink &nl);

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void accept();
    void serve(sys::UniqueFd fd, std::string prefix);
    void reapWorkers(bool all);

    ServerOptions options_;
    SessionRegistry registry_;
    sys::UniqueFd listener_;
    sys::UniqueFd stopEvent_;
    bool ownsSocketFile_ = false;
    int nextId_ = 1;
    std::mutex workersMutex_;
    std::vector<Worker> workers_;
};

// The listening socket systemd passed (LISTEN_PID/LISTEN_FDS), or -1.
int socketFromActivation();

} // namespace tunnel::helper

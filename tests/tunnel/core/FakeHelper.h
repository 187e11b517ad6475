/*
 * Plays the helper's side of the conversation with real sockets and threads. The constructor binds
 * the socket and starts an accept thread, which gives each connection a thread running serve().
 * For each request serve() records the body, copies the current script under the same mutex and
 * answers by that copy. Tests steer it through setScript and read back requests, ops and
 * connection counts while it runs. Sockets it hands out for IPv4 are bound to a loopback address
 * of their own, which makes them recognisable at an EchoTarget.
 */
#pragma once
// A stand-in for the privileged tunnel helper: it serves the helper
// conversation on a Unix socket in a temporary folder, follows a script
// (handshake, counters, log lines, refusals, a dropped connection) and
// records every request. No interface, route or engine is touched.

#include "common/HelperProtocol.h"
#include "tunnel/SocketFixtures.h"

#include <nlohmann/json.hpp>

#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tunneltest {

// What the stand-in helper does; see FakeHelper.
struct FakeHelperScript {
    bool answerUp = true; // false: "up" is never answered
    // When false, "up" is answered with `upError`; `upLog` goes out with either answer.
    bool upOk = true;
    std::string upError = "refused by the test";
    int handshakeFromStats = 1; // the stats request (per connection, from 1) from which there is a handshake; 0: never
    std::uint64_t txPerSecond = 0; // counters grow with the time since "up"
    std::uint64_t rxPerSecond = 0;
    int dropAtStats = 0; // closes the connection instead of answering this stats request; 0: never
    std::vector<std::string> upLog;
    std::vector<std::string> firstStatsLog;
    bool socketOk = true;
    std::string socketBind = "127.0.0.2"; // where handed-out IPv4 sockets are bound
};

class FakeHelper {
public:
    using Script = FakeHelperScript;

    struct Request {
        int connection = 0;
        nlohmann::json body;
    };

    // Any failed step leaves listen_ empty and no thread running, so tests check listening()
    // first.
    explicit FakeHelper(Script script = {}) : script_(std::move(script))
    {
        char pattern[] = "/tmp/corvanet-fakehelper-XXXXXX";
        // mkdtemp replaces the six X in place, which is why the pattern is a writable array.
        if (!::mkdtemp(pattern))
            return;
        folder_ = pattern;
        path_ = folder_ + "/helper.sock";
        listen_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path has 43 characters, 44 bytes with its terminator, and fits the 108 bytes Linux
        // gives sun_path.
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        if (::bind(listen_.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(listen_.get(), 8) != 0) {
            listen_.reset();
            return;
        }
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }

    ~FakeHelper()
    {
        // The accept thread is joined first, so the list of connection threads can no longer grow
        // while it is walked.
        stop_ = true;
        if (acceptThread_.joinable())
            acceptThread_.join();
        for (std::thread &t : connectionThreads_)
            t.join();
        // The socket file has to go before the folder, since rmdir removes only empty ones.
        if (!path_.empty())
            ::unlink(path_.c_str());
        if (!folder_.empty())
            ::rmdir(folder_.c_str());
    }

    FakeHelper(const FakeHelper &) = delete;
    FakeHelper &operator=(const FakeHelper &) = delete;

    bool listening() const { return listen_.valid(); }
    const std::string &path() const { return path_; }

    // Takes effect with the next request, on open connections too, because serve() copies the
    // script anew each time.
    void setScript(Script script)
    {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }

    std::vector<Request> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // The "op" of every request, in order; of one connection (from 1) when given.
    std::vector<std::string> ops(int connection = 0) const
    {
        std::vector<std::string> out;
        for (const Request &r : requests())
            if (connection == 0 || r.connection == connection)
                out.push_back(r.body.value("op", std::string("?")));
        return out;
    }

    int count(const std::string &op) const
    {
        const auto all = ops();
        return int(std::count(all.begin(), all.end(), op));
    }

    // Returns a JSON null when no such request was recorded.
    nlohmann::json firstRequest(const std::string &op) const
    {
        for (const Request &r : requests())
            if (r.body.value("op", std::string()) == op)
                return r.body;
        return nullptr;
    }

    int connections() const { return connections_.load(); }
    int openConnections() const { return open_.load(); }

private:
    void acceptLoop()
    {
        while (!stop_) {
            pollfd p{listen_.get(), POLLIN, 0};
            // Waits at most 20 ms at a time, so stop_ is noticed soon even when nobody connects.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const int index = ++connections_;
            // Counted before the thread starts and taken back after serve() has returned, by which
            // time the connection is closed.
            ++open_;
            connectionThreads_.emplace_back([this, fd, index] {
                serve(fd, index);
                --open_;
            });
        }
    }

    // Handshakes are reported in wall-clock time since 1970, while the counters below use the
    // steady clock.
    static std::uint64_t unixMs()
    {
        return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
    }

    void serve(int raw, int index)
    {
        ScopedFd fd(raw);
        std::string buffer;
        int stats = 0;
        // Counters run from the start of the connection until an "up" that is to be answered
        // resets this.
        std::chrono::steady_clock::time_point upAt = std::chrono::steady_clock::now();
        while (!stop_) {
            std::string line;
            const std::string failed = tunnel::protocol::receiveMessage(fd.get(), buffer, line, nullptr, 20);
            // A timeout is recognised by this exact text from the protocol code and only leads
            // back to the stop_ check. Any other failure, a closed peer included, ends the
            // connection.
            if (failed == "no answer in time")
                continue;
            if (!failed.empty())
                return;
            nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
            Script script;
            {
                // Recorded before anything is answered, so a test that has its answer finds the
                // request, and requests left unanswered on purpose show up as well.
                std::lock_guard lock(mutex_);
                requests_.push_back({index, request});
                script = script_;
            }
            const std::string op = request.is_object() ? request.value("op", std::string()) : std::string();
            nlohmann::json answer = {{"ok", true}};
            int passFd = -1;
            ScopedFd handedOut;
            if (op == "up") {
                if (!script.answerUp)
                    continue;
                upAt = std::chrono::steady_clock::now();
                answer["log"] = script.upLog;
                if (script.upOk)
                    answer["interface"] = request.value("interface", std::string());
                else
                    answer = {{"ok", false}, {"error", script.upError}, {"log", script.upLog}};
            } else if (op == "stats") {
                ++stats;
                // The request is already recorded and counted here, and returning closes the
                // connection without an answer.
                if (stats == script.dropAtStats)
                    return;
                const auto ms = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - upAt)
                                                  .count());
                const bool handshake = script.handshakeFromStats > 0 && stats >= script.handshakeFromStats;
                answer["handshake_ms"] = handshake ? unixMs() : 0;
                // Multiplied before dividing to keep part seconds: 5000 per second after 250 ms
                // gives 1250, whereas 250 / 1000 would be 0 in integers.
                answer["tx"] = script.txPerSecond * ms / 1000;
                answer["rx"] = script.rxPerSecond * ms / 1000;
                answer["log"] = stats == 1 ? script.firstStatsLog : std::vector<std::string>();
            } else if (op == "socket") {
                const int family = request.value("family", 0);
                if (!script.socketOk || (family != 4 && family != 6)) {
                    answer = {{"ok", false}, {"error", "no socket for the test"}};
                } else {
                    handedOut.reset(::socket(family == 4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
                    sockaddr_in bindTo;
                    if (family == 4 && makeLoopbackAddress(script.socketBind, 0, bindTo))
                        ::bind(handedOut.get(), reinterpret_cast<sockaddr *>(&bindTo), sizeof bindTo);
                    // `handedOut` belongs to the loop pass, not to this branch, so the descriptor
                    // is still open when the answer is sent and closes afterwards.
                    passFd = handedOut.get();
                }
            } else if (op != "down") {
                answer = {{"ok", false}, {"error", "unknown op"}};
            }
            // With the "replace" handler, log text that is not valid UTF-8 is altered instead of
            // making dump throw inside this thread.
            if (!tunnel::protocol::sendMessage(fd.get(), answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), passFd).empty())
                return;
        }
    }

    mutable std::mutex mutex_;
    Script script_;
    std::vector<Request> requests_;
    std::string folder_;
    std::string path_;
    ScopedFd listen_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> open_{0};
    std::thread acceptThread_;
    std::list<std::thread> connectionThreads_; // touched by the accept thread, then by the destructor after it ended
};

} // namespace tunneltest

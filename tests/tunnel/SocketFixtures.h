/*
 * Gives tests blocking IPv4 TCP helpers built around ScopedFd, which owns a descriptor and closes
 * it when it goes out of scope. A failed socket, bind or connect comes back as an invalid
 * ScopedFd, so callers check valid() before use. Reading goes through readUntil, where a predicate
 * on the text collected so far decides when to stop. EchoTarget serves its connections from one
 * thread and shares the list of peers with the test's thread under a mutex. httpConnect and echoes
 * join these parts: open a proxied connection, then push text through it and compare.
 */
#pragma once
// Loopback sockets for the tunnel core's tests: an echoing TCP target that
// remembers where each connection came from, a proxy client, and waiting
// with a limit. Everything stays on loopback addresses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tunneltest {

// Polls `done` until it holds or `limit` passes; true when it held.
inline bool waitUntil(const std::function<bool()> &done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Tested before the clock, so `done` runs at least once even with a limit of zero, and a
        // condition that became true during the last sleep still counts.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Sole owner of one descriptor, with -1 standing for none. It can be moved but not copied, as two
// owners would close the same number twice.
class ScopedFd {
public:
    explicit ScopedFd(int fd = -1) : fd_(fd) {}
    ~ScopedFd() { reset(); }
    ScopedFd(const ScopedFd &) = delete;
    ScopedFd &operator=(const ScopedFd &) = delete;
    ScopedFd(ScopedFd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ScopedFd &operator=(ScopedFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held so far and takes over `fd`; called without an argument it leaves
    // the object empty.
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Fills `out` from dotted IPv4 text and is false for anything else, host names such as "localhost"
// included. Whether the address is a loopback one is left to the caller.
inline bool makeLoopbackAddress(const std::string &address, std::uint16_t port, sockaddr_in &out)
{
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

// A listening TCP socket on `address` (an IPv4 loopback address), port chosen by the system.
inline ScopedFd listenOn(const std::string &address, std::uint16_t port = 0)
{
    ScopedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa;
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The checks run left to right, so `sa` is filled before bind reads it. On a failure the local
    // `fd` closes its socket on the way out.
    if (!fd.valid() || !makeLoopbackAddress(address, port, sa)
        || ::bind(fd.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd.get(), 16) != 0)
        return ScopedFd();
    return fd;
}

// The port in host byte order, or 0 when the socket has no readable address. This is how a port
// picked by the system (bind with port 0) becomes known.
inline std::uint16_t localPort(int fd)
{
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &length) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

// A loopback port that was free a moment ago.
inline std::uint16_t freeLoopbackPort()
{
    // The probe closes on return, which lets the caller bind the port itself but also leaves it
    // open to other programs until then.
    ScopedFd probe = listenOn("127.0.0.1");
    return probe.valid() ? localPort(probe.get()) : 0;
}

inline ScopedFd connectTo(const std::string &address, std::uint16_t port)
{
    ScopedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa;
    if (!fd.valid() || !makeLoopbackAddress(address, port, sa)
        || ::connect(fd.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        return ScopedFd();
    return fd;
}

inline bool sendText(int fd, std::string_view text)
{
    while (!text.empty()) {
        // send may take only part of the text, so the loop drops what went out and continues.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test program.
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        text.remove_prefix(std::size_t(n));
    }
    return true;
}

// Reads until `complete` says the text so far is enough, the peer closes, or
// `limitMs` passes; returns what arrived.
inline std::string readUntil(int fd, const std::function<bool(const std::string &)> &complete, int limitMs = 3000)
{
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!complete(text)) {
        // The limit covers the whole read: each poll gets only the time still left, so a peer that
        // trickles bytes cannot stretch it.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            break;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        // A chunk is appended whole, so the result can run past the point where `complete` turned
        // true; those extra bytes are gone from the socket.
        text.append(chunk, std::size_t(n));
    }
    return text;
}

inline std::string readHead(int fd)
{
    return readUntil(fd, [](const std::string &t) { return t.find("\r\n\r\n") != std::string::npos; });
}

// Returns at least `count` bytes unless the peer closes or time runs out, and possibly more. A
// count of 0 returns at once without reading.
inline std::string readBytes(int fd, std::size_t count)
{
    return readUntil(fd, [count](const std::string &t) { return t.size() >= count; });
}

// Accepts TCP connections on a loopback address, remembers the address each
// came from and echoes every byte back.
class EchoTarget {
public:
    explicit EchoTarget(const std::string &address = "127.0.0.1")
        : listen_(listenOn(address)), stop_(::eventfd(0, EFD_CLOEXEC)), address_(address)
    {
        // Without a listening socket no thread starts; the destructor's joinable() check covers
        // that case.
        if (listen_.valid())
            thread_ = std::thread([this] { run(); });
    }
    ~EchoTarget()
    {
        // An eventfd takes writes of exactly eight bytes. The write makes it readable, which wakes
        // the thread from a poll that has no timeout.
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(stop_.get(), &one, sizeof one);
        if (thread_.joinable())
            thread_.join();
    }
    EchoTarget(const EchoTarget &) = delete;
    EchoTarget &operator=(const EchoTarget &) = delete;

    bool listening() const { return listen_.valid(); }
    const std::string &address() const { return address_; }
    std::uint16_t port() const { return localPort(listen_.get()); }
    std::vector<std::string> peers() const
    {
        std::lock_guard lock(mutex_);
        return peers_;
    }

private:
    void run()
    {
        std::vector<ScopedFd> connections;
        for (;;) {
            // Rebuilt on each pass: index 0 is the stop event, 1 the listener, and the connections
            // follow from 2. A client accepted in this pass is therefore polled from the next one.
            std::vector<pollfd> fds = {{stop_.get(), POLLIN, 0}, {listen_.get(), POLLIN, 0}};
            for (const ScopedFd &c : connections)
                fds.push_back({c.get(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents)
                return;
            if (fds[1].revents) {
                sockaddr_in peer{};
                socklen_t length = sizeof peer;
                ScopedFd client(::accept4(listen_.get(), reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC));
                if (client.valid()) {
                    char text[INET_ADDRSTRLEN] = {};
                    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
                    {
                        // The peer is stored before its connection is first read, so a client that
                        // has received its echo will find its address in peers().
                        std::lock_guard lock(mutex_);
                        peers_.emplace_back(text);
                    }
                    connections.push_back(std::move(client));
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                char chunk[4096];
                const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
                // The test for n <= 0 comes first, as a negative n must not become a length.
                // Closed connections are only emptied here and leave the vector after the loop.
                if (n <= 0 || !sendText(fds[i].fd, std::string_view(chunk, std::size_t(n))))
                    for (ScopedFd &c : connections)
                        if (c.get() == fds[i].fd)
                            c.reset();
            }
            connections.erase(std::remove_if(connections.begin(), connections.end(),
                                             [](const ScopedFd &c) { return !c.valid(); }),
                              connections.end());
        }
    }

    ScopedFd listen_;
    ScopedFd stop_;
    std::string address_;
    mutable std::mutex mutex_;
    std::vector<std::string> peers_;
    std::thread thread_;
};

// Opens a tunnel to host:port through an HTTP proxy on 127.0.0.1:proxyPort;
// the connection when the proxy answered 200, else an invalid one and the
// proxy's status line in `status`.
inline ScopedFd httpConnect(std::uint16_t proxyPort, const std::string &hostPort, std::string *status = nullptr)
{
    ScopedFd fd = connectTo("127.0.0.1", proxyPort);
    if (!fd.valid() || !sendText(fd.get(), "CONNECT " + hostPort + " HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\n"))
        return ScopedFd();
    const std::string head = readHead(fd.get());
    // Without a line end the whole text is taken, and with no answer at all the status is empty.
    // When connecting or sending failed, `status` is left untouched.
    if (status)
        *status = head.substr(0, head.find("\r\n"));
    // rfind with position 0 looks only at the start of the text, so this is a prefix test.
    return head.rfind("HTTP/1.1 200", 0) == 0 ? std::move(fd) : ScopedFd();
}

// Sends `text` through an open proxied connection to an EchoTarget and
// tells whether it came back unchanged.
inline bool echoes(int fd, const std::string &text)
{
    // The whole text is sent before the first read, so it should be small enough for the socket
    // buffers along the way. Surplus bytes read with the echo make the comparison fail.
    return sendText(fd, text) && readBytes(fd, text.size()) == text;
}

} // namespace tunneltest

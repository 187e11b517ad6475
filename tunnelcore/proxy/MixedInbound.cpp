/*
 * Runs a listening TCP port that takes SOCKS5 and HTTP proxy clients on the same socket and joins
 * each to the destination it asks for. start() opens the listener and the accept thread, which
 * gives each accepted client a thread running serve(). serve() tells the protocols apart by the
 * first byte, reads the request, dials through the hook or dialDirect, answers, and hands both
 * sockets to relay(). These threads share stopFd_: stop() makes it readable and nothing reads it
 * back, so it stays signalled for the polls of them all. Hooks can be called from several threads
 * at once.
 */
#include "MixedInbound.h"

#include "ProxyProtocol.h"
#include "RawSys.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tunnel::proxy {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxHead = 64 * 1024;
// Also the most that relay() reads ahead per direction, since it reads again only after the last
// chunk is sent.
constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kMaxConnections = 256;
// Covers the whole handshake, not each read, so a client that sends one byte now and then is still
// cut off after 15 s.
constexpr auto kHandshakeTimeout = 15s;
constexpr auto kDialTimeout = 10s;

using sys::Fd;

// Appends at least one byte read from fd to buf; false on end of stream, error, stop or time-out.
bool readMore(int fd, int stopFd, std::string& buf, Clock::time_point deadline)
{
    char chunk[4096];
    for (;;) {
        if (!waitFor(fd, POLLIN, stopFd, deadline))
            return false;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            buf.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        // Readiness can turn out to be false; these errors go back to waiting under the same
        // deadline instead of ending the connection.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        return false;
    }
}

// Sends first and waits only when the socket buffer is full. The deadline and stopFd are looked at
// only then, so a short reply can still go out after the deadline has passed.
bool sendAll(int fd, int stopFd, std::string_view data, Clock::time_point deadline)
{
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, stopFd, deadline))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

// Copies bytes both ways until both directions have ended, an error occurs or
// the inbound stops. pendingUp is sent to the destination first.
void relay(int client, int remote, int stopFd, std::string pendingUp,
           std::atomic<std::uint64_t>* sent, std::atomic<std::uint64_t>* received)
{
    // One way of the relay. pending holds bytes read but not yet sent, eof means that `from` has
    // ended, and shut means that this end was passed on to `to`.
    struct Direction {
        int from;
        int to;
        std::string pending;
        std::atomic<std::uint64_t>* counter;
        bool eof = false;
        bool shut = false;
    };
    Direction dirs[2] = {{client, remote, std::move(pendingUp), sent},
                         {remote, client, std::string(), received}};
    // These bytes were read during the handshake and do not pass the recv below, so they are
    // counted here.
    if (sent)
        sent->fetch_add(dirs[0].pending.size());
    char chunk[kChunk];

    for (;;) {
        for (auto& d : dirs) {
            // The end is passed on only once pending has gone out, since nothing can be sent after
            // SHUT_WR. The other way stays open, so a client that has finished sending still gets
            // its answer.
            if (d.eof && d.pending.empty() && !d.shut) {
                ::shutdown(d.to, SHUT_WR);
                d.shut = true;
            }
        }
        if (dirs[0].shut && dirs[1].shut)
            return;

        short want[2] = {0, 0}; // [0] client, [1] remote
        for (auto& d : dirs) {
            short& fromWant = want[d.from == client ? 0 : 1];
            short& toWant = want[d.to == client ? 0 : 1];
            // A direction waits either to write or to read, never both, so a slow receiver holds
            // its sender back instead of growing the buffer.
            if (!d.pending.empty())
                toWant |= POLLOUT;
            else if (!d.eof)
                fromWant |= POLLIN;
        }
        // poll reports POLLHUP and POLLERR even when no events are asked for. A socket with
        // nothing wanted is passed as -1, which poll skips; otherwise a hang-up there would make
        // this loop spin.
        pollfd fds[3] = {{want[0] ? client : -1, want[0], 0},
                         {want[1] ? remote : -1, want[1], 0},
                         {stopFd, POLLIN, 0}};
        int n = ::poll(fds, 3, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[2].revents)
            return;

        for (auto& d : dirs) {
            const pollfd& fromFd = fds[d.from == client ? 0 : 1];
            const pollfd& toFd = fds[d.to == client ? 0 : 1];
            // Any event will do: after POLLERR the send fails and its errno ends the relay.
            if (!d.pending.empty() && toFd.revents) {
                ssize_t w = ::send(d.to, d.pending.data(), d.pending.size(), MSG_NOSIGNAL);
                if (w > 0)
                    d.pending.erase(0, static_cast<std::size_t>(w));
                else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return;
            } else if (d.pending.empty() && !d.eof && (fromFd.events & POLLIN) && fromFd.revents) {
                ssize_t r = ::recv(d.from, chunk, sizeof chunk, 0);
                if (r > 0) {
                    d.pending.assign(chunk, static_cast<std::size_t>(r));
                    if (d.counter)
                        d.counter->fetch_add(static_cast<std::uint64_t>(r));
                } else if (r == 0) {
                    d.eof = true;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return;
                }
            }
        }
    }
}

// An IPv6 peer gets no brackets, as in ::1:5000, and a family other than these two gives ":0".
std::string peerName(const sockaddr_storage& addr)
{
    char host[INET6_ADDRSTRLEN] = {};
    std::uint16_t port = 0;
    if (addr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
        port = ntohs(a.sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

// SOCKS5 reply codes: 3 network unreachable, 4 host unreachable, 5 connection refused, 1 general
// failure. A failed lookup in dialDirect arrives as EHOSTUNREACH and so gives 4; a cancelled dial
// gives 1.
std::uint8_t socksReplyCode(int error)
{
    switch (error) {
    case ENETUNREACH: return 3;
    case EHOSTUNREACH:
    case ETIMEDOUT: return 4;
    case ECONNREFUSED: return 5;
    default: return 1;
    }
}

std::string socksReply(std::uint8_t code)
{
    return std::string({'\x05', static_cast<char>(code), '\0', '\x01', '\0', '\0', '\0', '\0', '\0', '\0'});
}

} // namespace

MixedInbound::MixedInbound(std::string tag, Hooks hooks)
    : tag_(std::move(tag)), prefix_("inbound/mixed[" + tag_ + "]: "), hooks_(std::move(hooks))
{
}

MixedInbound::~MixedInbound()
{
    // A std::thread destroyed while still joinable ends the program.
    stop();
}

// Returns "" or why it failed. The members are set only once both descriptors exist, so a failed
// start leaves nothing to stop. Starting again needs stop() first, because assigning over a
// running std::thread ends the program.
std::string MixedInbound::start(const std::string& address, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Only numeric addresses are taken: a host name fails here instead of going to the resolver.
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &list); rc != 0)
        return std::string("bad listen address: ") + gai_strerror(rc);

    Fd fd(::socket(list->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int error = fd.get() < 0 ? errno : 0;
    if (!error) {
        int one = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd.get(), list->ai_addr, list->ai_addrlen) != 0 || ::listen(fd.get(), 64) != 0)
            error = errno;
    }
    ::freeaddrinfo(list);
    if (error)
        return std::strerror(error);

    Fd stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stopFd.get() < 0)
        return std::strerror(errno);

    listenFd_ = fd.release();
    stopFd_ = stopFd.release();
    acceptThread_ = std::thread([this] { acceptLoop(); });
    if (hooks_.log)
        hooks_.log("INFO " + prefix_ + "tcp server started at " + destinationName(address, port));
    return {};
}

// A second call returns at once, as stopFd_ is -1 by then. It must not be called from the accept
// thread or a connection thread, for instance inside a hook, because it waits for all of them to
// end.
void MixedInbound::stop()
{
    if (stopFd_ < 0)
        return;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(stopFd_, &one, sizeof one);
    if (acceptThread_.joinable())
        acceptThread_.join();
    // Closed only after the join: the accept thread joins the connection threads before it ends,
    // and those use stopFd_ until they return.
    sys::closeFd(listenFd_);
    sys::closeFd(stopFd_);
    listenFd_ = -1;
    stopFd_ = -1;
    if (hooks_.log)
        hooks_.log("INFO " + prefix_ + "closed");
}

// Runs on the accept thread, which also does the inserting, so connections_ needs no lock here.
// done is set as a thread's last step, so joining a finished one hardly waits; with `all` it waits
// for each serve() to return.
void MixedInbound::reapFinished(bool all)
{
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (all || it->done->load()) {
            it->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void MixedInbound::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        // Wake now and then to join finished connection threads.
        int n = ::poll(fds, 2, 1000);
        reapFinished(false);
        if (n < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            break;
        if (n <= 0 || !fds[0].revents)
            continue;

        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        Fd client(::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len,
                            SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (client.get() < 0)
            continue;
        // Finished threads were reaped above, so this bounds the running ones. With 256 entries
        // the next client is accepted, then closed without a reply when `client` goes out of
        // scope.
        if (connections_.size() >= kMaxConnections) {
            if (hooks_.log)
                hooks_.log("WARN " + prefix_ + "too many connections, refused " + peerName(peer));
            continue;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        // serve() owns the descriptor once its thread runs. If the thread cannot be started nobody
        // else would close it, so the catch does, and the listener carries on.
        int fd = client.release();
        std::string name = peerName(peer);
        try {
            connections_.push_back({std::thread([this, fd, name, done] {
                                        serve(fd, name);
                                        done->store(true);
                                    }),
                                    done});
        } catch (...) {
            sys::closeFd(fd);
        }
    }
    reapFinished(true);
}

void MixedInbound::serve(int fd, const std::string& peer)
{
    Fd client(fd);
    const auto deadline = Clock::now() + kHandshakeTimeout;
    std::string buf;
    if (!readMore(client.get(), stopFd_, buf, deadline))
        return;
    auto log = [this](const std::string& line) {
        if (hooks_.log)
            hooks_.log(line);
    };

    std::string host;
    std::uint16_t port = 0;
    std::string pendingUp;
    std::string greeting; // what the client hears once the destination is reached
    std::string failureReply;
    std::uint8_t socks = 0;

    // readMore succeeded, so buf has at least one byte. SOCKS clients open with their version
    // number, which no HTTP method starts with.
    if (buf[0] == '\x05') {
        socks = 5;
        std::size_t used = 0;
        bool noAuth = false;
        proxy::Parse p;
        // Each pass parses buf from its start again, so a greeting split over several reads still
        // works.
        while ((p = proxy::parseSocksGreeting(buf, used, noAuth)) == proxy::Parse::NeedMore)
            if (!readMore(client.get(), stopFd_, buf, deadline))
                return;
        if (p == proxy::Parse::Bad)
            return;
        if (!noAuth) {
            // Method 0xff tells the client that none of its offers is accepted. The explicit
            // length matters for the other answer below, whose second byte is zero.
            sendAll(client.get(), stopFd_, std::string("\x05\xff", 2), deadline);
            log("WARN " + prefix_ + "socks5 client " + peer + " offered no supported authentication");
            return;
        }
        // A client may send its request right behind the greeting; erasing only the used bytes
        // keeps it.
        buf.erase(0, used);
        if (!sendAll(client.get(), stopFd_, std::string("\x05\x00", 2), deadline))
            return;
        proxy::SocksRequest request;
        while ((p = proxy::parseSocksRequest(buf, used, request)) == proxy::Parse::NeedMore)
            if (!readMore(client.get(), stopFd_, buf, deadline))
                return;
        if (p == proxy::Parse::Bad)
            return;
        // A request that parsed but used no bytes is answered with 8, address type not supported.
        if (used == 0) {
            sendAll(client.get(), stopFd_, socksReply(8), deadline);
            return;
        }
        // Command 1 is CONNECT; others, such as 2 (BIND), get 7, command not supported.
        if (request.command != 1) {
            sendAll(client.get(), stopFd_, socksReply(7), deadline);
            log("WARN " + prefix_ + "socks5 command " + std::to_string(request.command)
                + " not supported");
            return;
        }
        buf.erase(0, used);
        host = request.host;
        port = request.port;
        // Whatever followed the request is early data for the destination, and relay() sends it
        // first.
        pendingUp = std::move(buf);
        greeting = socksReply(0);
    } else if (buf[0] == '\x04') {
        log("WARN " + prefix_ + "socks4 is not supported (" + peer + ")");
        return;
    } else {
        std::size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            // Checked before each read, so the buffer can pass the limit by one read: at exactly
            // 65536 bytes readMore may still add 4096, for 69632 at most.
            if (buf.size() > kMaxHead) {
                sendAll(client.get(), stopFd_,
                        "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
                        "Connection: close\r\n\r\n",
                        deadline);
                return;
            }
            if (!readMore(client.get(), stopFd_, buf, deadline))
                return;
        }
        std::string error;
        auto request = proxy::parseHttpHead(std::string_view(buf).substr(0, end + 4), error);
        if (!request) {
            sendAll(client.get(), stopFd_,
                    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                    deadline);
            log("WARN " + prefix_ + "http request from " + peer + " refused: " + error);
            return;
        }
        host = request->host;
        port = request->port;
        // For "CONNECT a:1 HTTP/1.1" and a blank line, end is 20 and the head takes 24 bytes;
        // anything from index 24 on already belongs to the tunnel.
        if (request->isConnect) {
            greeting = "HTTP/1.1 200 Connection established\r\n\r\n";
            pendingUp = buf.substr(end + 4);
        } else {
            // There is no greeting here: the client's answer comes from the destination, which
            // gets the parser's forwardHead and then the body bytes read so far.
            pendingUp = request->forwardHead + buf.substr(end + 4);
        }
        failureReply = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }

    const std::string destination = proxy::printable(destinationName(host, port));
    log("INFO " + prefix_ + "inbound connection from " + peer + " to " + destination);
    // A dial hook is given no time limit and has to watch stopFd_ itself, or stop() waits for it.
    // Its socket must be non-blocking like dialDirect's, since relay() would otherwise block in
    // send.
    DialResult dialed = hooks_.dial ? hooks_.dial(host, port, stopFd_)
                                    : dialDirect(host, port, stopFd_, kDialTimeout);
    Fd remote(dialed.fd);
    if (!remote.valid()) {
        log("ERROR outbound/" + dialed.outbound + ": connection to " + destination + " failed: "
            + proxy::printable(dialed.message));
        // socks picks the form of the refusal: a SOCKS code made from the errno, or the 502
        // prepared above.
        sendAll(client.get(), stopFd_, socks ? socksReply(socksReplyCode(dialed.error)) : failureReply,
                deadline);
        return;
    }
    log("INFO outbound/" + dialed.outbound + ": outbound connection to " + destination);
    // Success is reported only now, after the dial, so the client never hears it for a destination
    // that was not reached.
    if (!greeting.empty() && !sendAll(client.get(), stopFd_, greeting, deadline))
        return;
    // relay() only shuts down the sending sides; both sockets are closed when the Fd objects here
    // go out of scope.
    relay(client.get(), remote.get(), stopFd_, std::move(pendingUp), hooks_.sent,
          hooks_.received);
}

} // namespace tunnel::proxy

/*
 * Opens outgoing TCP connections under a deadline that a second descriptor can cut short.
 * dialDirect resolves a name and tries its addresses in turn through connectWithin, which starts a
 * non-blocking connect and lets waitFor sleep until the socket, the cancel descriptor or the clock
 * decides. Failures travel back as errno values, and the socket that connects goes to the caller.
 */
#include "Dial.h"

#include "RawSys.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

namespace tunnel::proxy {
namespace {

// A past deadline gives 0, because poll takes a negative timeout as "wait forever".
int msUntil(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

bool waitFor(int fd, short events, int cancelFd, Clock::time_point deadline)
{
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        int n = ::poll(fds, 2, msUntil(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        // Cancel wins even when fd became ready in the same poll.
        if (n <= 0 || fds[1].revents)
            return false;
        // POLLERR and POLLHUP count as ready too; the caller's next call on fd then reports the
        // error.
        return fds[0].revents != 0;
    }
}

int connectWithin(int fd, const sockaddr *addr, socklen_t len, int cancelFd, Clock::time_point deadline)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    int rc;
    do
        rc = sys::connectFd(fd, addr, len);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return 0;
    if (errno != EINPROGRESS)
        return errno;
    if (!waitFor(fd, POLLOUT, cancelFd, deadline)) {
        // waitFor does not say why it gave up, so a poll that does not wait looks whether cancelFd
        // is readable; otherwise it counts as a time-out.
        if (cancelFd >= 0) {
            pollfd cancel{cancelFd, POLLIN, 0};
            if (::poll(&cancel, 1, 0) > 0)
                return ECANCELED;
        }
        return ETIMEDOUT;
    }
    // A failed connect makes the socket writable too, so only SO_ERROR tells success from, say,
    // ECONNREFUSED.
    int soError = 0;
    socklen_t soLen = sizeof soError;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLen) != 0)
        return errno;
    if (soError == 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return soError;
}

DialResult dialDirect(const std::string &host, std::uint16_t port, int cancelFd, std::chrono::milliseconds timeout)
{
    DialResult result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
        result.error = EHOSTUNREACH;
        result.message = std::string("lookup failed: ") + gai_strerror(rc);
        return result;
    }
    const auto deadline = Clock::now() + timeout;
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        sys::Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (!fd.valid()) {
            result.error = errno;
            continue;
        }
        result.error = connectWithin(fd.get(), ai->ai_addr, ai->ai_addrlen, cancelFd, deadline);
        if (result.error == 0) {
            result.fd = fd.release();
            break;
        }
        // All addresses share one deadline: with 10 s and a first address that never answers, no
        // time is left for the second.
        if (result.error == ETIMEDOUT || result.error == ECANCELED)
            break;
    }
    ::freeaddrinfo(list);
    if (result.fd < 0 && result.message.empty())
        result.message = std::strerror(result.error ? result.error : ECONNREFUSED);
    return result;
}

std::string destinationName(const std::string &host, std::uint16_t port)
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace tunnel::proxy

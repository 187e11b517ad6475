#pragma once
// Opening the outgoing side of a proxied connection: waiting on sockets with a
// cancel descriptor and a deadline, and dialing a destination from the host.

#include <chrono>
#include <cstdint>
#include <string>

#include <sys/socket.h>

namespace tunnel::proxy {

using Clock = std::chrono::steady_clock;

struct DialResult {
    int fd = -1;                            // connected socket, owned by the receiver
    int error = 0;                          // errno of the failure (picks the SOCKS reply)
    std::string message;                    // why it failed, for the log
    std::string outbound = "direct[direct]"; // the way out, as log lines name it
};

// Waits until fd is ready for `events`. False when cancelFd (ignored when < 0)
// becomes readable, at the deadline, or on error.
bool waitFor(int fd, short events, int cancelFd, Clock::time_point deadline);

// Connects fd (made non-blocking) to addr. Returns 0 or the errno of the failure
// (ETIMEDOUT at the deadline, ECANCELED when cancelFd fired).
int connectWithin(int fd, const sockaddr *addr, socklen_t len, int cancelFd, Clock::time_point deadline);

// Resolves host with the host's resolver and connects to the first address
// that answers, from the host's own network.
DialResult dialDirect(const std::string &host, std::uint16_t port, int cancelFd, std::chrono::milliseconds timeout);

// "host:port", with brackets around an IPv6 address.
std::string destinationName(const std::string &host, std::uint16_t port);

} // namespace tunnel::proxy

// The stand-in access servers' side of the stand-in core's handshake: each
// line answers on a loopback UDP port whether the key a started configuration
// carries belongs to a live session of that line, and every answer is kept
// (admin hook "handshakes") and logged, so journeys notice a configuration
// that carries a released session's key.

#include "Devserver.h"
#include "Log.h"

#include "../core/KeyTag.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devserver {

// Stops the handshake thread before its sockets are closed: the byte in the pipe makes poll
// return, and the join waits until serveHandshakes has left its loop. Closing first could leave
// the thread polling a descriptor number that the process has already reused.
Devserver::~Devserver()
{
    if (m_handshakeThread.joinable()) {
        const char stop = 'x';
        [[maybe_unused]] const ssize_t n = ::write(m_handshakeWake[1], &stop, 1);
        m_handshakeThread.join();
    }
    for (int fd : m_handshakeFds)
        if (fd >= 0)
            ::close(fd);
    for (int fd : m_handshakeWake)
        if (fd >= 0)
            ::close(fd);
}

// Opens one UDP socket per line and starts the thread that serves them. Returns a text naming what
// failed, empty when nothing did; a line that fails is skipped and the others still answer. Does
// nothing with a real tunnel or when the thread already runs.
std::string Devserver::startHandshakes()
{
    if (realTunnel() || m_handshakeThread.joinable())
        return {};
    std::string problems;
    // Both vectors keep the index of m_seed.lines, so a line without a socket holds -1 and port 0
    // instead of shifting the ones behind it.
    m_handshakeFds.assign(m_seed.lines.size(), -1);
    m_handshakePorts.assign(m_seed.lines.size(), 0);
    for (std::size_t i = 0; i < m_seed.lines.size(); ++i) {
        // inet_pton reads numeric addresses only, so the name has to be replaced first.
        const std::string host = m_seed.lines[i].host == "localhost" ? "127.0.0.1" : m_seed.lines[i].host;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        if (::inet_pton(AF_INET, host.c_str(), &at.sin_addr) != 1)
            continue; // an IPv6 loopback line: the core greets IPv4 peers only
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        socklen_t len = sizeof at;
        // Port 0: servers of parallel tests never collide; the configuration names the port.
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len) != 0) {
            // errno is read here, before close() can overwrite it.
            problems += (problems.empty() ? "" : "; ") + m_seed.lines[i].sn + ": " + std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        m_handshakeFds[i] = fd;
        // getsockname has overwritten `at` with the port the kernel picked, in network byte order.
        m_handshakePorts[i] = ntohs(at.sin_port);
    }
    if (::pipe2(m_handshakeWake, O_CLOEXEC) != 0)
        return "no handshake ports: " + std::string(std::strerror(errno));
    // Started last: the thread reads m_handshakeFds and the pipe without a lock, so they must be
    // complete by now.
    m_handshakeThread = std::thread([this] { serveHandshakes(); });
    return problems.empty() ? std::string() : "no handshake port for " + problems;
}

// 0 means the line has no handshake port; configSync then falls back to the seed's port.
int Devserver::handshakePort(std::size_t line) const
{
    return line < m_handshakePorts.size() ? m_handshakePorts[line] : 0;
}

void Devserver::serveHandshakes()
{
    for (;;) {
        std::vector<pollfd> fds{{m_handshakeWake[0], POLLIN, 0}};
        std::vector<std::size_t> lines{0};
        for (std::size_t i = 0; i < m_handshakeFds.size(); ++i)
            if (m_handshakeFds[i] >= 0) {
                fds.push_back({m_handshakeFds[i], POLLIN, 0});
                lines.push_back(i);
            }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Tested before the sockets, so a stop request wins over waiting datagrams.
        if (fds[0].revents)
            return;
        for (std::size_t k = 1; k < fds.size(); ++k)
            if (fds[k].revents & POLLIN)
                answerHandshake(lines[k], fds[k].fd);
    }
}

// Reads one datagram per call; if more are queued, the next poll returns at once.
void Devserver::answerHandshake(std::size_t line, int fd)
{
    char buffer[256];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n <= 0)
        return;
    const std::string_view text(buffer, static_cast<std::size_t>(n));
    // A text shorter than the prefix just compares unequal, and past this test the substr below
    // cannot throw.
    if (text.substr(0, devkit::kHelloPrefix.size()) != devkit::kHelloPrefix)
        return;
    const std::string tag(text.substr(devkit::kHelloPrefix.size()));
    std::string sessionId;
    {
        // Covers the search and the record together. The session must be on this very line: a key
        // live on another line is refused here.
        std::lock_guard lock(m_mutex);
        for (const auto &[id, alloc] : m_allocations)
            if (alloc.line == line && devkit::keyTag(alloc.clientPrivateKey) == tag)
                sessionId = id;
        m_handshakes.push_back({m_seed.lines[line].sn, sessionId, clock::nowMs()});
    }
    const std::string sn = m_seed.lines[line].sn;
    if (sessionId.empty())
        log::line("line " + sn, "handshake refused: the configuration's key belongs to no live session (released?)");
    else
        log::line("line " + sn, "handshake: key of live session " + sessionId);
    const std::string answer =
        sessionId.empty() ? std::string(devkit::kStaleAnswer) : std::string(devkit::kLiveAnswer) + sessionId;
    ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr *>(&from), len);
}

} // namespace devserver

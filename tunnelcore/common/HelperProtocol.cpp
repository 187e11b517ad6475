/*
 * Carries JSON messages over a socket, one per line, with an optional file descriptor beside the
 * text. The line break is the only frame mark, so the sender refuses text that contains one and
 * the receiver cuts its buffer there. Bytes read past a message stay in the caller's buffer, which
 * must therefore be kept between calls and belong to one socket. Both directions return an empty
 * string on success and an error text otherwise.
 */
#include "HelperProtocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tunnel::protocol {

std::string socketPath()
{
    const char *path = std::getenv(kSocketPathVariable);
    // A variable that is set but empty counts as unset.
    return path && *path ? std::string(path) : std::string(kDefaultSocketPath);
}

std::string sendMessage(int socket, const std::string &json, int fd)
{
    if (json.find('\n') != std::string::npos)
        return "message contains a line break";
    // The added byte is the line break, which counts towards the limit.
    if (json.size() + 1 > kMaxMessage)
        return "message too long";
    const std::string line = json + '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        iovec iov{const_cast<char *>(line.data() + done), line.size() - done};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // The descriptor goes with the first piece only. After a partial send the loop continues
        // with plain bytes, so the receiver does not get it twice.
        if (fd >= 0 && done == 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
        }
        // Without this flag, a peer that has closed would raise SIGPIPE instead of giving an
        // error.
        const ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::string("send: ") + std::strerror(errno);
        }
        done += std::size_t(n);
    }
    return {};
}

std::string receiveMessage(int socket, std::string &buffer, std::string &json, int *fd, int timeoutMs)
{
    if (fd)
        *fd = -1;
    for (;;) {
        if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
            json = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return {};
        }
        if (buffer.size() >= kMaxMessage)
            return "message too long";
        // A negative limit waits without end. The time applies to each wait, so it starts anew
        // after every piece received.
        if (timeoutMs >= 0) {
            pollfd p{socket, POLLIN, 0};
            const int r = ::poll(&p, 1, timeoutMs);
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0)
                return "no answer in time";
            if (r < 0)
                return std::string("poll: ") + std::strerror(errno);
        }
        char data[4096];
        iovec iov{data, sizeof(data)};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        const ssize_t n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::string("receive: ") + std::strerror(errno);
        }
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            // The length includes the header: on 64-bit Linux one descriptor gives (20 - 16) / 4 =
            // 1.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                // The first descriptor passes to the caller, who must close it. Others are closed
                // here, or they would stay open in this process.
                if (fd && *fd < 0)
                    *fd = received;
                else
                    ::close(received);
            }
        }
        if (n == 0)
            return "closed";
        buffer.append(data, std::size_t(n));
    }
}

} // namespace tunnel::protocol

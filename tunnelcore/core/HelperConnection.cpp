/*
 * Carries requests to the tunnel helper over a Unix socket and matches each answer to its request.
 * Opening checks who serves the socket before anything is sent, and a connection object exists
 * only once that check has passed. A request then runs under one mutex from sending to answer, so
 * callers on several threads take turns. Bytes, a descriptor and a count of unread answers outlive
 * a request that was given up, which lets the next one pick up the stream where it stands. Once
 * the stream fails, the broken flag stays set.
 */
#include "HelperConnection.h"

#include "common/HelperProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tunnel::core {
namespace {

using Clock = std::chrono::steady_clock;

int msUntil(Clock::time_point deadline)
{
    // A passed deadline must become 0, because poll takes a negative timeout as "wait forever".
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

bool HelperConnection::Answer::ok() const
{
    // The body is looked at only for an answered request. An "ok" that is missing or not a boolean
    // counts as failure.
    if (outcome != Outcome::Answered || !body.is_object())
        return false;
    auto it = body.find("ok");
    return it != body.end() && it->is_boolean() && it->get<bool>();
}

std::string HelperConnection::Answer::error() const
{
    if (outcome != Outcome::Answered)
        return problem;
    if (auto it = body.find("error"); it != body.end() && it->is_string() && !it->get<std::string>().empty())
        return it->get<std::string>();
    return "no reason given";
}

std::unique_ptr<HelperConnection> HelperConnection::open(const std::string &path, std::string &error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict bound leaves room for the terminating NUL that the copy below includes: a
    // 108-byte sun_path takes at most 107 characters.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "the socket path is empty or too long";
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    sys::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        error = std::strerror(errno);
        return nullptr;
    }
    int rc;
    do
        rc = sys::connectFd(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    // The kernel recorded these credentials, so the peer cannot choose them. The check comes
    // before the first request because requests carry key material.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        error = std::string("cannot tell who serves the socket: ") + std::strerror(errno);
        return nullptr;
    }
    if (peer.uid != 0 && peer.uid != ::geteuid()) {
        error = "the socket is served by user " + std::to_string(peer.uid) + ", neither root nor this user";
        return nullptr;
    }
    return std::unique_ptr<HelperConnection>(new HelperConnection(fd.release()));
}

HelperConnection::HelperConnection(int socket) : socket_(socket) {}

bool HelperConnection::broken() const
{
    std::lock_guard lock(mutex_);
    return broken_;
}

HelperConnection::Answer HelperConnection::request(const nlohmann::json &message, std::chrono::milliseconds timeout,
                                                   int cancelFd)
{
    std::lock_guard lock(mutex_);
    Answer answer;
    if (broken_) {
        answer.problem = "the connection to the tunnel helper is closed";
        return answer;
    }
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default handler would throw.
    const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A failed send may have put part of a line on the stream, so no later request can use it.
    if (std::string failed = protocol::sendMessage(socket_.get(), text); !failed.empty()) {
        broken_ = true;
        answer.problem = failed;
        return answer;
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Answers carry no request number, so order alone pairs them. If one request times out,
        // owed_ becomes 1; the next request reads that late answer first, lowers owed_ to 0, and
        // returns the answer after it. Both share the one deadline.
        answer = readAnswer(deadline, cancelFd);
        if (answer.outcome != Answer::Outcome::Answered) {
            if (answer.outcome != Answer::Outcome::Broken)
                ++owed_;
            return answer;
        }
        if (owed_ == 0)
            return answer;
        --owed_; // an earlier request's answer: dropped, descriptor and all
    }
}

HelperConnection::Answer HelperConnection::readAnswer(Clock::time_point deadline, int cancelFd)
{
    Answer answer;
    for (;;) {
        // A complete line may already be buffered from an earlier read. Polling then could wait
        // for bytes that never come, so the wait is skipped.
        if (buffer_.find('\n') == std::string::npos) {
            // poll ignores an entry with a negative descriptor and leaves its revents at 0, so the
            // default cancelFd of -1 never cancels.
            pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {cancelFd, POLLIN, 0}};
            const int n = ::poll(fds, 2, msUntil(deadline));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                broken_ = true;
                answer.problem = std::string("poll: ") + std::strerror(errno);
                return answer;
            }
            // Cancelling is tested before the socket, so it wins even when an answer is ready.
            // That answer stays unread and is counted as owed.
            if (fds[1].revents) {
                answer.outcome = Answer::Outcome::Cancelled;
                answer.problem = "given up";
                return answer;
            }
            if (n == 0) {
                answer.outcome = Answer::Outcome::TimedOut;
                answer.problem = "no answer in time";
                return answer;
            }
        }
        std::string json;
        int fd = -1;
        // A descriptor can come with the first part of a line. It is held in the member, not a
        // local, so that it survives until the line is complete, even if this request is given up
        // meanwhile.
        const std::string failed = protocol::receiveMessage(socket_.get(), buffer_, json, &fd, 0);
        if (fd >= 0)
            partialFd_.reset(fd);
        if (failed == "no answer in time")
            continue; // part of a line so far
        if (!failed.empty()) {
            broken_ = true;
            answer.problem = failed == "closed" ? "the tunnel helper closed the connection" : failed;
            return answer;
        }
        answer.body = nlohmann::json::parse(json, nullptr, false);
        // Parsing is told not to throw, so bad JSON arrives here as a discarded value and fails
        // the same test as a list or a number.
        if (!answer.body.is_object()) {
            broken_ = true;
            answer.body = nullptr;
            answer.problem = "the tunnel helper's answer is not a JSON object";
            return answer;
        }
        answer.outcome = Answer::Outcome::Answered;
        answer.fd = std::move(partialFd_);
        return answer;
    }
}

} // namespace tunnel::core

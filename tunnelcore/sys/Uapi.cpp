/*
 * Talks to a tunnel engine over its per-interface Unix socket, in a text protocol of key=value
 * lines closed by a blank line. set() and get() each make one exchange() on a fresh connection;
 * get() then hands the answer to parseGet(), which fills a DeviceStatus. Methods return an empty
 * string on success. Requests and answers can hold private keys, so both are wiped after use.
 */
#include "Uapi.h"

#include "Fd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

namespace tunnel::sys {

namespace {

// The whole text must be a number that fits T: "12" passes, while "" and "12x" fail. After "12x"
// out already holds 12, so use it only on success.
template <typename T>
bool parseNumber(std::string_view text, T &out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Engine answers are small; a runaway one is cut off rather than buffered forever.
constexpr std::size_t kMaxAnswer = 4 * 1024 * 1024;

} // namespace

// Starting from 0 means a device without peers reports 0.
std::int64_t DeviceStatus::latestHandshakeMs() const
{
    std::int64_t latest = 0;
    for (const auto &p : peers)
        latest = std::max(latest, p.handshakeMs());
    return latest;
}

std::uint64_t DeviceStatus::rxBytes() const
{
    std::uint64_t sum = 0;
    for (const auto &p : peers)
        sum += p.rxBytes;
    return sum;
}

std::uint64_t DeviceStatus::txBytes() const
{
    std::uint64_t sum = 0;
    for (const auto &p : peers)
        sum += p.txBytes;
    return sum;
}

Uapi::Uapi(std::string directory, std::chrono::milliseconds timeout)
    : directory_(std::move(directory)), timeout_(timeout)
{
}

// An empty result marks a refused name, which exchange() turns into an error.
std::string Uapi::socketPath(const std::string &ifname) const
{
    // Interface names are at most 15 bytes; a slash or dot-name would point elsewhere.
    if (ifname.empty() || ifname.size() > 15 || ifname == "." || ifname == ".." ||
        ifname.find_first_of("/\n") != std::string::npos || ifname.find('\0') != std::string::npos)
        return {};
    return directory_ + "/" + ifname + ".sock";
}

// Sends the request and collects the raw answer, including its errno line, which is left for the
// caller to judge. After an error answer may hold a partial text.
std::string Uapi::exchange(const std::string &ifname, const std::string &request, std::string &answer) const
{
    answer.clear();
    const std::string path = socketPath(ifname);
    if (path.empty())
        return "bad interface name";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal length is refused too, because the copy below includes the terminating zero.
    if (path.size() >= sizeof(addr.sun_path))
        return "socket path too long";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return std::string("socket: ") + std::strerror(errno);
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. The limit
    // applies to each blocking call, not to the exchange as a whole.
    tv.tv_sec = timeout_.count() / 1000;
    tv.tv_usec = (timeout_.count() % 1000) * 1000;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (::connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
        return "connect " + path + ": " + std::strerror(errno);
    std::size_t done = 0;
    while (done < request.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process. A send may take only part of the data, so the loop goes on from done.
        const ssize_t n = ::send(fd.get(), request.data() + done, request.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::string("send: ") + std::strerror(errno);
        }
        done += std::size_t(n);
    }
    // The answer ends with an errno line followed by a blank line.
    char buf[4096];
    for (;;) {
        // Tested on the collected text, not on single reads, so an ending split over two reads is
        // still found. The end is recognised without waiting for the engine to close the
        // connection.
        if (answer.size() >= 2 && answer.compare(answer.size() - 2, 2, "\n\n") == 0) {
            const auto errnoLine = answer.rfind("errno=", answer.size() - 2);
            // The match must start a line; "errno=" in the middle of some value does not count.
            if (errnoLine != std::string::npos && (errnoLine == 0 || answer[errnoLine - 1] == '\n'))
                return {};
        }
        if (answer.size() > kMaxAnswer)
            return "answer too long";
        const ssize_t n = ::recv(fd.get(), buf, sizeof(buf), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return "no answer in time";
            return std::string("receive: ") + std::strerror(errno);
        }
        if (n == 0)
            return "connection closed before the answer ended";
        answer.append(buf, std::size_t(n));
    }
}

// Each line of body must end with a newline: "a=b\n" becomes "set=1\na=b\n\n", where the last
// newline is the blank line that ends the request.
std::string Uapi::set(const std::string &ifname, const std::string &body) const
{
    std::string request = "set=1\n" + body + "\n";
    std::string answer;
    std::string error = exchange(ifname, request, answer);
    // Done before the error check so that the copy is cleared on failure as well.
    wipe(request);
    if (!error.empty())
        return error;
    // Only the errno line can come back from a set.
    int code = -1;
    const auto eq = answer.find('=');
    const auto nl = answer.find('\n');
    // For "errno=0\n\n" eq is 5 and nl is 7, so the number is the one character at position 6.
    if (answer.rfind("errno=", 0) != 0 || eq == std::string::npos || nl == std::string::npos ||
        !parseNumber(std::string_view(answer).substr(eq + 1, nl - eq - 1), code))
        return "unexpected answer to set";
    if (code != 0)
        return "engine refused the configuration (errno=" + std::to_string(code) + ")";
    return {};
}

std::string Uapi::get(const std::string &ifname, DeviceStatus &out) const
{
    std::string answer;
    std::string error = exchange(ifname, "get=1\n\n", answer);
    if (error.empty())
        error = parseGet(answer, out);
    wipe(answer); // it held the private key
    return error;
}

// True only if a complete status could be read and parsed, not merely if the socket accepts a
// connection.
bool Uapi::answers(const std::string &ifname) const
{
    DeviceStatus status;
    return get(ifname, status).empty();
}

// Lines before the first public_key describe the device, and later ones the most recent peer.
// After an error out may be partly filled.
std::string Uapi::parseGet(std::string_view answer, DeviceStatus &out)
{
    out = DeviceStatus{};
    PeerStatus *peer = nullptr;
    bool sawErrno = false;
    while (!answer.empty()) {
        const auto nl = answer.find('\n');
        const std::string_view line = answer.substr(0, nl);
        // A last line without a newline is still handled: it takes all the remaining text, and the
        // loop then ends.
        answer.remove_prefix(nl == std::string_view::npos ? answer.size() : nl + 1);
        if (line.empty())
            break;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            return "malformed line in the engine's answer";
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        bool ok = true;
        // Checked ahead of the peer cases, since the errno line comes after the last peer.
        if (key == "errno") {
            int code = -1;
            if (!parseNumber(value, code))
                return "malformed errno in the engine's answer";
            if (code != 0)
                return "engine error (errno=" + std::to_string(code) + ")";
            sawErrno = true;
        } else if (key == "public_key") {
            const auto k = keyFromHex(value);
            if (!k)
                return "malformed public key in the engine's answer";
            out.peers.emplace_back();
            // Taken anew for each peer, because growing the vector can move its elements and leave
            // an older pointer dangling.
            peer = &out.peers.back();
            peer->publicKey = *k;
        } else if (!peer) {
            if (key == "listen_port")
                ok = parseNumber(value, out.listenPort);
            else if (key == "fwmark")
                ok = parseNumber(value, out.fwmark);
            // private_key and anything newer is of no interest here.
        } else if (key == "endpoint") {
            peer->endpoint = std::string(value);
        } else if (key == "last_handshake_time_sec") {
            ok = parseNumber(value, peer->handshakeSec);
        } else if (key == "last_handshake_time_nsec") {
            ok = parseNumber(value, peer->handshakeNsec);
        } else if (key == "rx_bytes") {
            ok = parseNumber(value, peer->rxBytes);
        } else if (key == "tx_bytes") {
            ok = parseNumber(value, peer->txBytes);
        } else if (key == "persistent_keepalive_interval") {
            ok = parseNumber(value, peer->persistentKeepalive);
        } else if (key == "allowed_ip") {
            // The key repeats, once for each range, so values are appended. Unknown peer keys
            // match no branch and are skipped with ok still true.
            peer->allowedIps.emplace_back(value);
        }
        if (!ok)
            return "malformed " + std::string(key) + " in the engine's answer";
    }
    // Without this line the answer was cut short, so what was parsed may be incomplete.
    if (!sawErrno)
        return "the engine's answer has no errno line";
    return {};
}

} // namespace tunnel::sys

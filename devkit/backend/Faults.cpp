/*
 * Keeps a table of fault rules, each matched by path and line, and plays the chosen fault on an
 * HTTP request. Faults::take picks a matching rule and uses up one of its turns; serveFault then
 * turns the rule's kind into a cut, delayed, malformed or refused answer. WrongTypes differs:
 * scrambleTypes derives it from an existing envelope instead of a fixed body. Connection-level
 * faults work on the raw socket beneath TLS, while the others go through httplib's response. The
 * rules and the redirect counter share one mutex, which the Faults methods take themselves.
 */
#include "Faults.h"

#include "Log.h"

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>

namespace devserver {
namespace {

constexpr const char *kJsonType = "application/json; charset=utf-8";

struct NamedKind {
    const char *name;
    FaultKind kind;
};

// The one table behind parsing, printing and listing fault names. A kind without a row here cannot
// be looked up by name and prints as "?".
constexpr NamedKind kKinds[] = {
    {"hang", FaultKind::Hang},           {"truncate", FaultKind::Truncate},   {"reset", FaultKind::Reset},
    {"401", FaultKind::Status401},       {"400", FaultKind::Status400},       {"500", FaultKind::Status500},
    {"204", FaultKind::Status204},       {"notjson", FaultKind::NotJson},     {"wrongtypes", FaultKind::WrongTypes},
    {"nodata", FaultKind::NoData},       {"nulldata", FaultKind::NullData},   {"oversize", FaultKind::Oversize},
    {"redirect", FaultKind::Redirect},
};

// Gives -1 for a request without TLS, so callers must check before using the descriptor.
int socketOf(const httplib::Request &req)
{
    return req.ssl ? SSL_get_fd(req.ssl) : -1;
}

// Resets the connection without a word: with a zero linger time the last
// close of the socket sends RST. The descriptor number stays httplib's (it
// now names an unconnected socket), so httplib's own write fails and its
// close touches nothing else.
void resetConnection(const httplib::Request &req)
{
    const int fd = socketOf(req);
    if (fd < 0)
        return;
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    const int spare = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (spare >= 0) {
        ::dup2(spare, fd);
        ::close(spare);
    } else {
        ::shutdown(fd, SHUT_RDWR);
    }
}

// True once the peer has closed its side (or the socket failed).
bool peerGone(int fd)
{
    // A zero timeout makes this a snapshot, so the loop in hang keeps control of the waiting. An
    // interrupted poll counts as still connected.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    const int n = ::poll(&p, 1, 0);
    if (n < 0)
        return errno != EINTR;
    if (n == 0)
        return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))
        return true;
    char byte = 0;
    // Readable data alone does not mean a close. Peeking leaves the byte in the socket for its
    // real reader; a result of 0 is an orderly end of stream.
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Holds the request for up to holdMs, checking every 20 ms for server shutdown or a departed
// client so that the thread is not kept longer than needed. Whichever ends the wait, the
// connection is then reset.
void hang(const httplib::Request &req, long long holdMs)
{
    const int fd = socketOf(req);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
    while (!stopping() && std::chrono::steady_clock::now() < until) {
        if (fd >= 0 && peerGone(fd))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    resetConnection(req);
}

// With withData the envelope carries "data":null; without it the key is absent. NullData and
// NoData differ only in this.
std::string envelope(long long code, const std::string &msg, bool withData = true)
{
    Json j = {{"code", code}, {"msg", msg}};
    if (withData)
        j["data"] = nullptr;
    return j.dump();
}

// Swaps each leaf for a value of another JSON type while keeping object keys and array lengths, so
// only the types are wrong. "abc" becomes 4, "" becomes 1, 42 becomes "42" and true becomes
// "true"; null stays null.
Json scrambled(const Json &v)
{
    switch (v.type()) {
    case Json::value_t::string:
        return static_cast<long long>(v.get_ref<const std::string &>().size()) + 1;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
    case Json::value_t::boolean:
        return v.dump();
    case Json::value_t::object: {
        Json out = Json::object();
        for (const auto &[key, value] : v.items())
            out[key] = scrambled(value);
        return out;
    }
    case Json::value_t::array: {
        Json out = Json::array();
        for (const Json &element : v)
            out.push_back(scrambled(element));
        return out;
    }
    default:
        return v;
    }
}

} // namespace

std::optional<FaultKind> faultKindFrom(const std::string &name)
{
    for (const NamedKind &k : kKinds)
        if (name == k.name)
            return k.kind;
    return std::nullopt;
}

const char *faultName(FaultKind kind)
{
    for (const NamedKind &k : kKinds)
        if (k.kind == kind)
            return k.name;
    return "?";
}

std::string faultNames()
{
    std::string out;
    for (const NamedKind &k : kKinds)
        out += (out.empty() ? "" : ", ") + std::string(k.name);
    return out;
}

// A rule with the same path and line is replaced in its place, so there is at most one per pair.
// The counters start afresh whatever the caller passed in.
void Faults::set(Rule rule)
{
    std::lock_guard lock(m_mutex);
    rule.hits = 0;
    rule.innerCode.reset();
    const auto it = std::find_if(m_rules.begin(), m_rules.end(),
                                 [&](const Rule &r) { return r.path == rule.path && r.line == rule.line; });
    if (it != m_rules.end())
        *it = std::move(rule);
    else
        m_rules.push_back(std::move(rule));
}

bool Faults::clear(const std::string &path, const std::string &line)
{
    std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_rules.begin(), m_rules.end(),
                                 [&](const Rule &r) { return r.path == path && r.line == line; });
    if (it == m_rules.end())
        return false;
    m_rules.erase(it);
    return true;
}

void Faults::clearAll()
{
    std::lock_guard lock(m_mutex);
    m_rules.clear();
    m_redirectHits = 0;
}

// Returns a copy, so the caller can play the fault, even a long hang, without holding the lock.
// The copy already includes this hit.
std::optional<Faults::Rule> Faults::take(const std::string &path, const std::string &line)
{
    std::lock_guard lock(m_mutex);
    Rule *best = nullptr;
    for (Rule &r : m_rules) {
        // Zero remaining means spent, and a negative count never runs out because only positive
        // ones are decremented. With remaining 2, two calls get the rule and the third skips it,
        // though it stays listed in table().
        if (r.path != path || r.remaining == 0)
            continue;
        // A rule for the exact line wins over one with an empty line, wherever they stand in the
        // list; the empty-line rule is only a fallback.
        if (r.line == line && !line.empty()) {
            best = &r;
            break;
        }
        if (r.line.empty() && !best)
            best = &r;
    }
    if (!best)
        return std::nullopt;
    ++best->hits;
    if (best->remaining > 0)
        --best->remaining;
    return *best;
}

void Faults::noteInnerCode(const std::string &path, const std::string &line, long long code)
{
    std::lock_guard lock(m_mutex);
    // Spent rules are included on purpose: take may just have lowered the last turn to 0, and the
    // code still belongs to that hit. Both the exact-line and the empty-line rule are updated.
    for (Rule &r : m_rules)
        if (r.path == path && (r.line == line || r.line.empty()))
            r.innerCode = code;
}

void Faults::countRedirectHit()
{
    std::lock_guard lock(m_mutex);
    ++m_redirectHits;
}

Json Faults::table() const
{
    std::lock_guard lock(m_mutex);
    Json rules = Json::array();
    for (const Rule &r : m_rules) {
        Json j = {{"path", r.path}, {"line", r.line}, {"fault", faultName(r.kind)}, {"remaining", r.remaining},
                  {"hits", r.hits}};
        if (r.kind == FaultKind::Hang)
            j["holdMs"] = r.holdMs;
        // Null until noteInnerCode has stored a code for this rule.
        j["innerCode"] = r.innerCode ? Json(*r.innerCode) : Json(nullptr);
        rules.push_back(std::move(j));
    }
    return {{"rules", rules}, {"redirectHits", m_redirectHits}};
}

void serveFault(const Faults::Rule &rule, const httplib::Request &req, httplib::Response &res,
                const std::string &redirectOrigin)
{
    switch (rule.kind) {
    case FaultKind::Hang:
        hang(req, rule.holdMs);
        return;
    case FaultKind::Reset:
        resetConnection(req);
        return;
    case FaultKind::Truncate: {
        // A success-shaped answer, long enough that half of it is clearly cut.
        auto body = std::make_shared<std::string>(
            Json({{"code", 0}, {"msg", "success"}, {"data", {{"padding", std::string(8192, 'p')}}}}).dump());
        res.status = 200;
        // The full size is announced but only the first half is written. The body is shared with
        // the lambda because httplib calls the provider after serveFault has returned.
        res.set_content_provider(body->size(), kJsonType,
                                 [body](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     const std::size_t half = body->size() / 2;
                                     if (offset < half)
                                         sink.write(body->data() + offset, half - offset);
                                     return false; // the connection closes here
                                 });
        return;
    }
    case FaultKind::Status401:
        res.status = 401;
        res.set_content(envelope(401, "登录失效"), kJsonType);
        return;
    case FaultKind::Status400:
        res.status = 400;
        res.set_content(envelope(400, "参数错误"), kJsonType);
        return;
    case FaultKind::Status500:
        res.status = 500;
        res.set_content(envelope(500, "服务器内部错误"), kJsonType);
        return;
    case FaultKind::Status204:
        res.status = 204;
        return;
    case FaultKind::NotJson:
        res.status = 200;
        res.set_content("<html><head><title>502 Bad Gateway</title></head><body>502 Bad Gateway</body></html>",
                        "text/html; charset=utf-8");
        return;
    case FaultKind::NoData:
        res.status = 200;
        res.set_content(envelope(0, "success", false), kJsonType);
        return;
    case FaultKind::NullData:
        res.status = 200;
        res.set_content(envelope(0, "success"), kJsonType);
        return;
    case FaultKind::Oversize: {
        // {"code":0,"msg":"xxx...","data":null}, produced piece by piece.
        static const std::string head = R"({"code":0,"msg":")";
        static const std::string tail = R"(","data":null})";
        res.status = 200;
        // Each call builds at most 64 KiB, so the whole body is never in memory. Bytes are chosen
        // by absolute offset, so a piece may start or end inside head or tail: the first 17 bytes
        // are head, the last 14 are tail, and all between are 'x'. The lambda outlives this call
        // and can use both strings uncaptured because they are static.
        res.set_content_provider(
            kOversizeBytes, kJsonType, [](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                std::string piece;
                const std::size_t n = std::min<std::size_t>(length, 64 * 1024);
                piece.reserve(n);
                for (std::size_t i = offset; i < offset + n; ++i) {
                    if (i < head.size())
                        piece += head[i];
                    else if (i >= kOversizeBytes - tail.size())
                        piece += tail[i - (kOversizeBytes - tail.size())];
                    else
                        piece += 'x';
                }
                return sink.write(piece.data(), piece.size());
            });
        return;
    }
    case FaultKind::Redirect: {
        std::string target = redirectOrigin + "/devkit/redirected" + req.path;
        // req.path has no query, so it is copied from the raw target with its '?'. A request for
        // /a?x=1 goes to /devkit/redirected/a?x=1 under redirectOrigin.
        const auto q = req.target.find('?');
        if (q != std::string::npos)
            target += req.target.substr(q);
        res.status = 302;
        res.set_header("Location", target);
        res.set_content(envelope(302, "moved"), kJsonType);
        return;
    }
    // Has no fixed body, so it leaves the switch and gets the 500 below.
    case FaultKind::WrongTypes:
        break;
    }
    res.status = 500;
    res.set_content(envelope(500, "fault without a fixed answer"), kJsonType);
}

// Leaves "code" alone, so the envelope still reads as the same result while its contents have the
// wrong types. {"code":0,"msg":"ok","data":{"n":5}} becomes {"code":0,"msg":0,"data":{"n":"5"}}.
// Missing keys are not added, and a non-object comes back unchanged.
Json scrambleTypes(const Json &env)
{
    Json out = env;
    if (out.is_object()) {
        if (out.contains("msg"))
            out["msg"] = 0;
        if (out.contains("data"))
            out["data"] = scrambled(out["data"]);
    }
    return out;
}

} // namespace devserver

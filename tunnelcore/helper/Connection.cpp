/*
 * Turns one request line into one answer and owns the tunnel session that requests act on. A line
 * is parsed and checked first, then dispatched by its op. "up" creates the session, "stats" and
 * "socket" need one, and "down" or the end of the connection removes it. Refusals are ordinary
 * answers with "ok" false, and they leave an existing session in place.
 */
#include "Connection.h"

#include "Log.h"

#include "common/HelperProtocol.h"

#include <nlohmann/json.hpp>

namespace tunnel::helper {

using nlohmann::json;

namespace {

std::string dump(const json &j)
{
    // Engine lines may carry bytes that are not UTF-8; they must not break the answer.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string errorAnswer(const std::string &error)
{
    return dump(json{{"ok", false}, {"error", error}});
}

// Puts the log lines into the answer, dropping the oldest when the whole
// would not fit in one message.
std::string withLog(json answer, std::vector<std::string> lines)
{
    // The 256 bytes held back leave a margin below the protocol's message limit.
    const std::size_t limit = protocol::kMaxMessage - 256;
    std::size_t dropped = 0;
    for (;;) {
        json log = json::array();
        if (dropped)
            log.push_back("(" + std::to_string(dropped) + " lines left out)");
        for (std::size_t i = dropped; i < lines.size(); ++i)
            log.push_back(lines[i]);
        answer["log"] = std::move(log);
        std::string text = dump(answer);
        if (text.size() <= limit || dropped >= lines.size())
            return text;
        dropped += std::max<std::size_t>(1, (lines.size() - dropped) / 4);
    }
}

} // namespace

Connection::Connection(SessionFactory factory, std::string logPrefix)
    : factory_(std::move(factory)), prefix_(std::move(logPrefix))
{
}

Connection::~Connection()
{
    close();
}

void Connection::close()
{
    // Resetting the pointer makes a second call harmless, which matters because the destructor
    // calls this again after an explicit close or a "down".
    if (session_) {
        session_->down();
        session_.reset();
    }
}

Answer Connection::handle(const std::string &line)
{
    Request request;
    if (auto error = parseRequest(line, request); !error.empty()) {
        logLine(prefix_ + "refused request: " + error);
        return {errorAnswer(error), {}};
    }
    switch (request.op) {
    case Request::Op::Up: {
        if (session_)
            return {errorAnswer("a tunnel is already up on this connection"), {}};
        // The new session stays in a local until up() succeeds. On failure its log is put into the
        // answer and the local is destroyed on return, so session_ remains empty and the client
        // may try "up" again.
        auto session = factory_();
        if (!session)
            return {errorAnswer("cannot create a session"), {}};
        logLine(prefix_ + "up: " + std::string(request.up.mode == Mode::Tun ? "tun" : "proxy") + " mode, interface " +
                request.up.interfaceName);
        if (auto error = session->up(request.up); !error.empty())
            return {withLog(json{{"ok", false}, {"error", error}}, session->takeLog()), {}};
        session_ = std::move(session);
        return {withLog(json{{"ok", true}, {"interface", session_->interfaceName()}}, session_->takeLog()), {}};
    }
    case Request::Op::Stats: {
        if (!session_)
            return {errorAnswer("no tunnel is up"), {}};
        Stats s;
        // A failed query reports the error but keeps the session, so the tunnel is not taken down
        // by it.
        if (auto error = session_->stats(s); !error.empty())
            return {withLog(json{{"ok", false}, {"error", error}}, session_->takeLog()), {}};
        return {withLog(json{{"ok", true}, {"handshake_ms", s.handshakeMs}, {"rx", s.rx}, {"tx", s.tx}},
                        session_->takeLog()),
                {}};
    }
    case Request::Op::Socket: {
        if (!session_)
            return {errorAnswer("no tunnel is up"), {}};
        if (session_->mode() != Mode::Proxy)
            return {errorAnswer("sockets are for proxy mode only"), {}};
        sys::UniqueFd fd;
        if (auto error = session_->openSocket(request.family, fd); !error.empty())
            return {errorAnswer(error), {}};
        // Ownership of the descriptor moves into the answer, so it stays open until whoever
        // receives the answer is done with it.
        return {dump(json{{"ok", true}}), std::move(fd)};
    }
    case Request::Op::Down:
        if (session_)
            logLine(prefix_ + "down requested");
        // "down" without a session also answers "ok", so repeating it does no harm.
        close();
        return {dump(json{{"ok", true}}), {}};
    }
    return {errorAnswer("unknown op"), {}};
}

} // namespace tunnel::helper

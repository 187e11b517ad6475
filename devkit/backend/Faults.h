#pragma once

// Faults a test (or a developer) switches on per path, so the client can be
// watched against a backend or an access server that misbehaves: no answer,
// a cut connection, an error status, a body it cannot use, a body over the
// client's cap, a redirect to another host.

#include "Common.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace devserver {

enum class FaultKind {
    Hang,       // accept the request, never answer (until the client gives up)
    Truncate,   // headers and half of the announced body, then the connection closes
    Reset,      // the connection is reset (RST) before any answer
    Status401,  // HTTP 401 with an envelope
    Status400,  // HTTP 400 with an envelope
    Status500,  // HTTP 500 with an envelope
    Status204,  // HTTP 204, no body
    NotJson,    // HTTP 200 with an HTML page
    WrongTypes, // the real answer, every member of "data" of another JSON type, "msg" a number
    NoData,     // {"code":0,"msg":"success"}
    NullData,   // {"code":0,"msg":"success","data":null}
    Oversize,   // HTTP 200 with a JSON body of kOversizeBytes
    Redirect,   // HTTP 302 to the same path on another host ("localhost" instead of the address)
};

// 16 MiB (the client's cap) and 64 KiB more.
constexpr std::size_t kOversizeBytes = 16u * 1024 * 1024 + 64u * 1024;

std::optional<FaultKind> faultKindFrom(const std::string &name);
const char *faultName(FaultKind kind);
// Every name faultKindFrom accepts, comma-separated (for usage texts).
std::string faultNames();

// The fault rules, shared by the backend and every access server.
class Faults {
public:
    struct Rule {
        std::string path;      // the request path as received ("/proxy/...", "/allocate")
        std::string line;      // a line's sn: only that access server; "" = every server with the path
        FaultKind kind = FaultKind::Hang;
        long long remaining = -1; // answers left to spoil; -1 = until cleared
        long long holdMs = 60000; // Hang: the longest a request is held
        long long hits = 0;
        std::optional<long long> innerCode; // WrongTypes: "code" of the last real answer
    };

    // Adds or replaces the rule for (path, line).
    void set(Rule rule);
    // Removes the rule for (path, line); false when there was none.
    bool clear(const std::string &path, const std::string &line);
    void clearAll();

    // The rule that applies to a request on `line` ("" for the backend), with
    // its hit counted and its remaining count used up; nothing when none does.
    // A rule naming the line wins over one for every line.
    std::optional<Rule> take(const std::string &path, const std::string &line);
    void noteInnerCode(const std::string &path, const std::string &line, long long code);
    void countRedirectHit();

    // {"rules": [...], "redirectHits": n}
    Json table() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Rule> m_rules;
    long long m_redirectHits = 0;
};

// Answers `req` as the fault says (every kind but WrongTypes, whose answer is
// the real one passed through scrambleTypes). `redirectOrigin` is where
// Redirect points ("https://localhost:<port>"). Runs on the request's own
// thread; Hang returns when the client has gone, the hold time is over or the
// server stops, and then resets the connection.
void serveFault(const Faults::Rule &rule, const httplib::Request &req, httplib::Response &res,
                const std::string &redirectOrigin);

// The envelope with "msg" turned into a number and every value inside "data"
// turned into another JSON type (texts into numbers, numbers and flags into
// texts; objects and arrays keep their shape, their members are turned).
Json scrambleTypes(const Json &envelope);

} // namespace devserver

#pragma once
// The conversation on one connection: requests in, answers out, at most one
// tunnel session. Knows nothing of sockets, so it is tested with a stand-in
// session; the server feeds it lines and sends its answers.

#include "Session.h"

#include "sys/Fd.h"

#include <memory>
#include <string>

namespace tunnel::helper {

struct Answer {
    std::string json; // one line, no line break
    sys::UniqueFd fd; // attached when valid ("socket")
};

class Connection {
public:
    // `logPrefix` starts the helper's stderr lines for this connection.
    Connection(SessionFactory factory, std::string logPrefix);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    Answer handle(const std::string &line);
    // The connection ended: whatever is up comes down.
    void close();
    bool hasSession() const { return session_ != nullptr; }

private:
    SessionFactory factory_;
    std::string prefix_;
    std::unique_ptr<Session> session_;
};

} // namespace tunnel::helper

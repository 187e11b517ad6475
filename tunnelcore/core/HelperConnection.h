#pragma once
// The core's end of one conversation with the privileged tunnel helper: one
// request at a time (the driver's thread and the proxy's connection threads
// share it), each answered in order.

#include "proxy/RawSys.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace tunnel::core {

class HelperConnection {
public:
    // Connects to the helper's socket at `path`. Refuses a socket served by
    // anyone but root or this user: the conversation carries the private key.
    // Returns nothing and sets `error` (no trailing punctuation) on failure.
    static std::unique_ptr<HelperConnection> open(const std::string &path, std::string &error);

    struct Answer {
        enum class Outcome { Answered, Cancelled, TimedOut, Broken };
        Outcome outcome = Outcome::Broken;
        nlohmann::json body;   // Answered: the helper's object
        std::string problem;   // otherwise: why there is no answer
        sys::Fd fd;            // a descriptor that came with the answer

        bool ok() const;       // answered with "ok": true
        std::string error() const; // the helper's "error", or `problem`
    };

    // Sends `message` and waits for its answer until `timeout` passes or
    // `cancelFd` (ignored when < 0) becomes readable. The answer to a request
    // given up on is still read later and dropped, so the next request gets
    // its own answer.
    Answer request(const nlohmann::json &message, std::chrono::milliseconds timeout, int cancelFd = -1);

    // True once the stream ended or failed; every later request fails at once.
    bool broken() const;

private:
    explicit HelperConnection(int socket);

    Answer readAnswer(std::chrono::steady_clock::time_point deadline, int cancelFd);

    mutable std::mutex mutex_;
    sys::Fd socket_;
    std::string buffer_;
    sys::Fd partialFd_; // came with the first bytes of an answer not yet complete
    int owed_ = 0;      // answers of given-up requests still to come
    bool broken_ = false;
};

} // namespace tunnel::core

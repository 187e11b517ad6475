#pragma once

#include <QString>

namespace corvanet {

// The API host override names the backend by host and optional port only:
// the client puts "https://" before it and "/proxy" after it, so anything
// else in it would change where requests (and the access token) go.
enum class ApiHostProblem {
    none,
    scheme, // "https://..."
    path,   // a "/" or "\" (a path after the host)
    blank,  // spaces or other blanks
    port,   // ":" without a port from 1 to 65535
    form,   // not a host name, IPv4 or bracketed IPv6 address
};

struct ApiHostParts {
    QString host; // an IPv6 address without its brackets
    int port = -1; // -1: none given
};

// Checks `text` exactly as given (nothing is trimmed; an empty text is not a
// host); on success fills `parts` when given.
ApiHostProblem checkApiHost(const QString &text, ApiHostParts *parts = nullptr);

} // namespace corvanet

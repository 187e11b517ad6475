/*
 * Resolves a host name through getaddrinfo and returns the results as numeric text. The order of
 * the list is kept, and an empty result comes with a reason in the error string.
 */
#include "Resolver.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace tunnel::core {

std::vector<std::string> resolveWithHost(const std::string &host, std::string &error)
{
    std::vector<std::string> addresses;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing the socket type avoids one entry per type for the same address.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list); rc != 0) {
        error = gai_strerror(rc);
        return addresses;
    }
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void *raw = ai->ai_family == AF_INET
            ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr)
            : static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr);
        // The family test guards the use of raw, which was computed as if everything but AF_INET
        // were IPv6.
        if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) && inet_ntop(ai->ai_family, raw, text, sizeof text)
            && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    ::freeaddrinfo(list);
    if (addresses.empty())
        error = "no address";
    return addresses;
}

} // namespace tunnel::core

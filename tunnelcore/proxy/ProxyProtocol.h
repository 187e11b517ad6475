#pragma once
// Pure parsing for the local proxy: the head of an HTTP proxy request
// (CONNECT or absolute-form) and the SOCKS5 greeting and request.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunnel::proxy {

struct HttpRequest {
    bool isConnect = false;
    std::string host;          // without IPv6 brackets
    std::uint16_t port = 0;
    // Plain requests: the head to send to the origin (origin-form request line,
    // proxy headers removed, "Connection: close" so one proxy connection carries
    // one request). Empty for CONNECT.
    std::string forwardHead;
};

// head: everything up to and including the blank line ending the head.
// Returns nothing (and an error text) when the request cannot be relayed.
std::optional<HttpRequest> parseHttpHead(std::string_view head, std::string& error);

// Splits "host:port" / "[v6]:port"; a missing port gives defaultPort.
bool splitAuthority(std::string_view authority, std::uint16_t defaultPort,
                    std::string& host, std::uint16_t& port);

enum class Parse { NeedMore, Done, Bad };

// The greeting: VER=5, NMETHODS, METHODS. consumed = its length when Done.
// noAuth tells whether the client offered "no authentication".
Parse parseSocksGreeting(std::string_view data, std::size_t& consumed, bool& noAuth);

struct SocksRequest {
    std::uint8_t command = 0;
    std::uint8_t addressType = 0;
    std::string host;
    std::uint16_t port = 0;
};

// The request: VER=5, CMD, RSV, ATYP, DST.ADDR, DST.PORT.
Parse parseSocksRequest(std::string_view data, std::size_t& consumed, SocksRequest& request);

// Makes outside text safe for a one-line log entry.
std::string printable(std::string_view text);

} // namespace tunnel::proxy

#pragma once
// Addresses, prefixes and endpoints in the forms configs and the engine use:
// "10.0.0.2", "10.0.0.0/24", "fd00::2/128", "1.2.3.4:51820", "[::1]:51820".
// Parsing is strict (no zones, no leading zeros in prefixes, no host names):
// anything that reaches the kernel or the engine has passed through here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace tunnel::sys {

struct IpAddress {
    int family = 0; // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{}; // the first 4 for IPv4

    static std::optional<IpAddress> parse(std::string_view text);
    std::size_t size() const { return family == AF_INET ? 4 : 16; }
    int bits() const { return family == AF_INET ? 32 : 128; }
    std::string text() const;
    bool operator==(const IpAddress &) const = default;
};

struct Cidr {
    IpAddress address;
    int prefix = 0;

    // "a.b.c.d/n", "x::y/n", or a bare address (the host prefix).
    static std::optional<Cidr> parse(std::string_view text);
    int family() const { return address.family; }
    std::string text() const;
    // The same prefix with the host bits cleared ("10.1.2.3/8" -> "10.0.0.0/8"),
    // the form routes and the engine's allowed IPs need.
    Cidr network() const;
    bool contains(const IpAddress &a) const;
    bool operator==(const Cidr &) const = default;
};

struct Endpoint {
    IpAddress address;
    std::uint16_t port = 0;

    // "1.2.3.4:51820" or "[::1]:51820"; numeric only, port 1..65535.
    static std::optional<Endpoint> parse(std::string_view text);
    std::string text() const;
    // Fills `storage` for connect()/bind(); returns the length to pass.
    socklen_t toSockaddr(sockaddr_storage &storage) const;
    bool operator==(const Endpoint &) const = default;
};

} // namespace tunnel::sys

#pragma once
// IP addresses and prefixes as the configuration writes them ("10.0.0.2",
// "10.0.0.0/8", "fd00::1/128"), and the containment test the proxy's direct
// rules need.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunnel::core {

struct IpAddress {
    int family = 0;                      // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{}; // network order; the first 4 for AF_INET

    std::size_t size() const;
    std::string text() const;
    bool operator==(const IpAddress &) const = default;
};

struct Cidr {
    IpAddress address;
    int prefix = 0;

    // The network: host bits cleared.
    Cidr network() const;
    bool contains(const IpAddress &address) const;
    std::string text() const;
};

// A numeric IPv4 or IPv6 address (no brackets, no zone).
std::optional<IpAddress> parseAddress(std::string_view text);

// "address/prefix"; a bare address is accepted as a host prefix when
// bareAllowed. The address keeps its host bits.
std::optional<Cidr> parseCidr(std::string_view text, bool bareAllowed = true);

} // namespace tunnel::core

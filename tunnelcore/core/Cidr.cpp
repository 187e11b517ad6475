/*
 * Turns text into IP addresses and prefixes, writes them back, and tests containment bit by bit.
 * Parsing tries IPv4 before IPv6 and records the family, which then decides how many of the 16
 * bytes count. A failed parse gives an empty optional.
 */
#include "Cidr.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <charconv>

namespace tunnel::core {

std::size_t IpAddress::size() const
{
    return family == AF_INET ? 4 : 16;
}

std::string IpAddress::text() const
{
    char out[INET6_ADDRSTRLEN] = {};
    if (family != AF_INET && family != AF_INET6)
        return {};
    inet_ntop(family, bytes.data(), out, sizeof out);
    return out;
}

Cidr Cidr::network() const
{
    Cidr net = *this;
    const int bits = static_cast<int>(address.size()) * 8;
    for (int i = prefix; i < bits; ++i)
        net.address.bytes[std::size_t(i / 8)] &= std::uint8_t(~(0x80u >> (i % 8)));
    return net;
}

bool Cidr::contains(const IpAddress &other) const
{
    if (other.family != address.family)
        return false;
    // Compares just the leading prefix bits, so host bits in this prefix don't matter; with prefix
    // 0, any address of the same family matches.
    for (int i = 0; i < prefix; ++i) {
        const std::uint8_t mask = std::uint8_t(0x80u >> (i % 8));
        if ((address.bytes[std::size_t(i / 8)] & mask) != (other.bytes[std::size_t(i / 8)] & mask))
            return false;
    }
    return true;
}

std::string Cidr::text() const
{
    return address.text() + "/" + std::to_string(prefix);
}

std::optional<IpAddress> parseAddress(std::string_view text)
{
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    IpAddress address;
    if (inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET;
        return address;
    }
    if (inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

std::optional<Cidr> parseCidr(std::string_view text, bool bareAllowed)
{
    const auto slash = text.find('/');
    if (slash == std::string_view::npos && !bareAllowed)
        return std::nullopt;
    auto address = parseAddress(text.substr(0, slash));
    if (!address)
        return std::nullopt;
    Cidr cidr{*address, static_cast<int>(address->size()) * 8};
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        int prefix = -1;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        if (digits.empty() || digits.size() > 3 || ec != std::errc() || end != digits.data() + digits.size()
            || prefix < 0 || prefix > cidr.prefix)
            return std::nullopt;
        cidr.prefix = prefix;
    }
    return cidr;
}

} // namespace tunnel::core

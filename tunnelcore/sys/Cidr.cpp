/*
 * Converts addresses, prefixes and endpoints between text and binary form, and does the mask
 * arithmetic for prefixes. Cidr and Endpoint split their text at the separators, then hand the
 * pieces to IpAddress::parse and parseDecimal; if a piece fails, the whole parse returns nothing.
 * The family set while parsing decides later how many bytes count, how text is written and which
 * socket address is filled.
 */
#include "Cidr.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace tunnel::sys {

namespace {

// Decimal without sign or leading zeros, at most `max`.
std::optional<unsigned> parseDecimal(std::string_view s, unsigned max)
{
    // Five digits are enough for 65535 and keep the sum below from overflowing. "0" passes, "024"
    // doesn't.
    if (s.empty() || s.size() > 5 || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > max)
        return std::nullopt;
    return v;
}

} // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text)
{
    // inet_pton needs a terminated string; anything longer than the longest
    // IPv6 text is not an address anyway.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    // The zero fill supplies the terminator, since the text is at least one byte shorter than the
    // buffer.
    char buf[INET6_ADDRSTRLEN] = {};
    std::memcpy(buf, text.data(), text.size());
    IpAddress a;
    // For IPv4 only the first 4 bytes are written and the other 12 stay zero, which the defaulted
    // comparison relies on.
    if (::inet_pton(AF_INET, buf, a.bytes.data()) == 1) {
        a.family = AF_INET;
        return a;
    }
    if (text.find(':') != std::string_view::npos && ::inet_pton(AF_INET6, buf, a.bytes.data()) == 1) {
        a.family = AF_INET6;
        return a;
    }
    return std::nullopt;
}

std::string IpAddress::text() const
{
    char buf[INET6_ADDRSTRLEN] = {};
    if (family != AF_INET && family != AF_INET6)
        return {};
    ::inet_ntop(family, bytes.data(), buf, sizeof(buf));
    return buf;
}

std::optional<Cidr> Cidr::parse(std::string_view text)
{
    const auto slash = text.find('/');
    const auto address = IpAddress::parse(text.substr(0, slash));
    if (!address)
        return std::nullopt;
    Cidr c;
    c.address = *address;
    c.prefix = address->bits();
    if (slash != std::string_view::npos) {
        const auto prefix = parseDecimal(text.substr(slash + 1), unsigned(address->bits()));
        if (!prefix)
            return std::nullopt;
        c.prefix = int(*prefix);
    }
    return c;
}

std::string Cidr::text() const
{
    return address.text() + "/" + std::to_string(prefix);
}

Cidr Cidr::network() const
{
    Cidr n = *this;
    for (int i = 0; i < int(address.size()); ++i) {
        const int keep = prefix - i * 8;
        if (keep >= 8)
            continue;
        n.address.bytes[std::size_t(i)] &= keep <= 0 ? 0 : std::uint8_t(0xff << (8 - keep));
    }
    return n;
}

bool Cidr::contains(const IpAddress &a) const
{
    // A prefix length means nothing across families, so an IPv4 address is never inside an IPv6
    // prefix, not even ::/0.
    if (a.family != address.family)
        return false;
    Cidr probe{a, prefix};
    return probe.network().address == network().address;
}

std::optional<Endpoint> Endpoint::parse(std::string_view text)
{
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        // The colon must follow the bracket directly. In "[::1]:51820" the bracket is at 4 and the
        // port starts at 6.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.find(':');
        // A bare IPv6 address would make the port ambiguous: brackets are required.
        if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
            return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const auto address = IpAddress::parse(host);
    const auto number = parseDecimal(port, 65535);
    if (!address || !number || *number == 0)
        return std::nullopt;
    // "[1.2.3.4]:5" is not a form anyone writes; keep one spelling per family.
    if ((text[0] == '[') != (address->family == AF_INET6))
        return std::nullopt;
    return Endpoint{*address, std::uint16_t(*number)};
}

std::string Endpoint::text() const
{
    if (address.family == AF_INET6)
        return "[" + address.text() + "]:" + std::to_string(port);
    return address.text() + ":" + std::to_string(port);
}

socklen_t Endpoint::toSockaddr(sockaddr_storage &storage) const
{
    // Also leaves the IPv6 flow information and scope id at zero.
    std::memset(&storage, 0, sizeof(storage));
    if (address.family == AF_INET) {
        auto *s = reinterpret_cast<sockaddr_in *>(&storage);
        s->sin_family = AF_INET;
        s->sin_port = htons(port);
        // The bytes are already in network order, as inet_pton stored them, so only the port needs
        // converting.
        std::memcpy(&s->sin_addr, address.bytes.data(), 4);
        return sizeof(sockaddr_in);
    }
    // Any family other than AF_INET ends up here, so the endpoint should come from a successful
    // parse.
    auto *s = reinterpret_cast<sockaddr_in6 *>(&storage);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(port);
    std::memcpy(&s->sin6_addr, address.bytes.data(), 16);
    return sizeof(sockaddr_in6);
}

} // namespace tunnel::sys

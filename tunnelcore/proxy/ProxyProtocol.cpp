/*
 * Turns the first bytes a proxy client sends into a destination host and port and, for plain HTTP
 * requests, into a rewritten head for the origin. The functions keep no state between calls. The
 * SOCKS parsers start from the first byte on each call, so after NeedMore the same bytes plus
 * newer ones must be passed again, and consumed is set only with Done. The HTTP parser wants a
 * complete head instead: it checks the line structure first, then the request line, then the
 * target through splitAuthority, and copies the headers last.
 */
#include "ProxyProtocol.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace tunnel::proxy {
namespace {

// ASCII letters in header names and the scheme compare without regard to case. The cast to
// unsigned char is needed because tolower is undefined for negative values, which a plain char
// above 0x7f may be.
bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x))
                   == std::tolower(static_cast<unsigned char>(y));
           });
}

bool parsePort(std::string_view text, std::uint16_t& port)
{
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "80x" stops from_chars before the end, and an empty text
    // sets ec. "70000" fits in unsigned, so the range test has to refuse it before the cast below
    // would turn it into 4464.
    if (ec != std::errc() || ptr != text.data() + text.size() || value == 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool validHost(std::string_view host)
{
    if (host.empty() || host.size() > 255)
        return false;
    // The colon is let through for IPv6 literals; splitAuthority has already refused it in an
    // unbracketed host.
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'
            || c == ':';
    });
}

// Lines end with CRLF only, and nothing but header values holds a control
// character (HTAB). An origin that took a bare CR or LF for a line end would
// read headers this proxy never saw (a dropped Proxy-Authorization, say).
bool wellFormedHead(std::string_view head)
{
    bool inRequestLine = true;
    for (std::size_t i = 0; i < head.size(); ++i) {
        const auto c = static_cast<unsigned char>(head[i]);
        if (c == '\r') {
            if (i + 1 == head.size() || head[i + 1] != '\n')
                return false;
            // Steps over the LF of this pair, which the test below would otherwise refuse as a
            // bare one.
            ++i;
            inRequestLine = false;
            continue;
        }
        // Bytes from 0x80 up pass, so header values may hold non-ASCII text. A tab passes only
        // after the first CRLF.
        if (c == '\n' || c == 0x7f || (c < 0x20 && (c != '\t' || inRequestLine)))
            return false;
    }
    return true;
}

} // namespace

bool splitAuthority(std::string_view authority, std::uint16_t defaultPort, std::string& host,
                    std::uint16_t& port)
{
    // User information ends at the last '@', so "user:pw@host:80" goes on as "host:80".
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view h = authority;
    std::string_view p;
    // For "[::1]:8080" the host becomes "::1" and the port text "8080". After the bracket only
    // nothing or a colon may follow.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        h = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            p = rest.substr(1);
        }
        in6_addr v6{};
        if (inet_pton(AF_INET6, std::string(h).c_str(), &v6) != 1)
            return false;
    } else {
        auto colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            h = authority.substr(0, colon);
            p = authority.substr(colon + 1);
        }
        // The split was at the last colon, so one left in the host means an unbracketed IPv6
        // address such as "::1:80", where address and port can't be told apart.
        if (h.find(':') != std::string_view::npos)
            return false;
    }
    if (!validHost(h))
        return false;
    // An empty port text, from "host" or "host:", keeps the default. A default of 0 means that the
    // caller requires a port, so that case fails below.
    port = defaultPort;
    if (!p.empty() && !parsePort(p, port))
        return false;
    if (p.empty() && defaultPort == 0)
        return false;
    host.assign(h);
    return true;
}

std::optional<HttpRequest> parseHttpHead(std::string_view head, std::string& error)
{
    auto lineEnd = head.find("\r\n");
    if (lineEnd == std::string_view::npos) {
        error = "incomplete request head";
        return std::nullopt;
    }
    if (!wellFormedHead(head)) {
        error = "line break or control character inside the request head";
        return std::nullopt;
    }
    std::string_view requestLine = head.substr(0, lineEnd);
    auto sp1 = requestLine.find(' ');
    // Searching from both ends gives method, target and version. The third search finds a space
    // between the two if there is one.
    auto sp2 = requestLine.rfind(' ');
    // Exactly two spaces: a blank inside the target would split it differently at the origin.
    if (sp1 == std::string_view::npos || sp2 == sp1 || requestLine.find(' ', sp1 + 1) != sp2) {
        error = "malformed request line";
        return std::nullopt;
    }
    std::string_view method = requestLine.substr(0, sp1);
    std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = requestLine.substr(sp2 + 1);
    if (method.empty() || target.empty() || version.substr(0, 5) != "HTTP/") {
        error = "malformed request line";
        return std::nullopt;
    }

    HttpRequest request;
    // CONNECT passes default port 0, so "example.com" is refused and "example.com:443" accepted.
    // It returns before the header loop, leaving forwardHead empty.
    if (method == "CONNECT") {
        request.isConnect = true;
        if (!splitAuthority(target, 0, request.host, request.port)) {
            error = "bad CONNECT target";
            return std::nullopt;
        }
        return request;
    }

    constexpr std::string_view scheme = "http://";
    if (target.size() <= scheme.size() || !iequals(target.substr(0, scheme.size()), scheme)) {
        error = "only absolute http:// targets are proxied";
        return std::nullopt;
    }
    std::string_view rest = target.substr(scheme.size());
    auto pathStart = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, pathStart);
    std::string path = pathStart == std::string_view::npos ? "/" : std::string(rest.substr(pathStart));
    if (path.front() == '#')
        path = "/";
    else if (path.front() == '?')
        path.insert(path.begin(), '/');
    if (auto hash = path.find('#'); hash != std::string::npos)
        path.erase(hash);
    if (!splitAuthority(authority, 80, request.host, request.port)) {
        error = "bad target host";
        return std::nullopt;
    }

    std::string out;
    out.append(method).append(" ").append(path).append(" ").append(version).append("\r\n");
    bool hasHost = false;
    std::string_view headers = head.substr(lineEnd + 2);
    while (!headers.empty()) {
        auto end = headers.find("\r\n");
        std::string_view line = headers.substr(0, end);
        // Moves on before the line is examined, so the continue below can't loop on the same line.
        // A last line without CRLF leaves nothing to read.
        headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
        if (line.empty())
            break;
        // A folded line continues the header before it, which may be one
        // that is dropped here; folding is obsolete, so it is refused.
        if (line.front() == ' ' || line.front() == '\t') {
            error = "folded header line";
            return std::nullopt;
        }
        auto colon = line.find(':');
        std::string_view name = line.substr(0, colon);
        // "Name: value" with a name of its own: a line without one, or with a
        // blank in it, is read differently by each server (as "Host", say).
        if (colon == std::string_view::npos || name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
            error = "malformed header line";
            return std::nullopt;
        }
        // These headers concern the hop between client and proxy. The client's Connection must go
        // because the head ends with a "Connection: close" of its own.
        if (iequals(name, "Proxy-Connection") || iequals(name, "Proxy-Authorization")
            || iequals(name, "Connection") || iequals(name, "Keep-Alive"))
            continue;
        if (iequals(name, "Host"))
            hasHost = true;
        out.append(line).append("\r\n");
    }
    if (!hasHost) {
        // The authority without its user information: credentials in the
        // address are not the origin's business.
        std::string_view hostPort = authority;
        if (auto at = hostPort.rfind('@'); at != std::string_view::npos)
            hostPort.remove_prefix(at + 1);
        out.append("Host: ").append(hostPort).append("\r\n");
    }
    out.append("Connection: close\r\n\r\n");
    request.forwardHead = std::move(out);
    return request;
}

Parse parseSocksGreeting(std::string_view data, std::size_t& consumed, bool& noAuth)
{
    // Both fixed bytes are awaited before the version is checked, so a single byte gives NeedMore
    // whatever its value.
    if (data.size() < 2)
        return Parse::NeedMore;
    if (static_cast<std::uint8_t>(data[0]) != 5)
        return Parse::Bad;
    const std::size_t methods = static_cast<std::uint8_t>(data[1]);
    if (data.size() < 2 + methods)
        return Parse::NeedMore;
    // Method 0 is "no authentication". The bytes 5, 1, 0 give noAuth true and consumed 3; a
    // greeting with zero methods is Done with noAuth false.
    noAuth = data.substr(2, methods).find('\0') != std::string_view::npos;
    consumed = 2 + methods;
    return Parse::Done;
}

Parse parseSocksRequest(std::string_view data, std::size_t& consumed, SocksRequest& request)
{
    // Byte 4 holds the length of a domain name, so it must be present before the switch. No
    // complete request is shorter than this, so waiting for it can't stall one.
    if (data.size() < 5)
        return Parse::NeedMore;
    if (static_cast<std::uint8_t>(data[0]) != 5)
        return Parse::Bad;
    // The command is only reported, not judged. It is written before the length is known to
    // suffice, so the fields count only once Done is returned.
    request.command = static_cast<std::uint8_t>(data[1]);
    request.addressType = static_cast<std::uint8_t>(data[3]);
    std::size_t addrLen = 0;
    std::size_t addrStart = 4;
    switch (request.addressType) {
    case 1: addrLen = 4; break;
    case 4: addrLen = 16; break;
    case 3:
        // The cast keeps lengths above 127 positive where char is signed. For an 11-byte name the
        // whole request takes 5 + 11 + 2 = 18 bytes.
        addrLen = static_cast<std::uint8_t>(data[4]);
        addrStart = 5;
        break;
    default:
        // Without a known type the address length is unknown too, so no end of the request can be
        // given.
        consumed = 0;
        return Parse::Done; // the caller answers "address type not supported"
    }
    if (data.size() < addrStart + addrLen + 2)
        return Parse::NeedMore;
    const auto* addr = reinterpret_cast<const unsigned char*>(data.data() + addrStart);
    if (request.addressType == 3) {
        request.host.assign(data.substr(addrStart, addrLen));
    } else {
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(request.addressType == 1 ? AF_INET : AF_INET6, addr, text, sizeof text);
        request.host = text;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + addrStart + addrLen);
    // The port arrives high byte first: 0x01, 0xBB gives 443.
    request.port = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    consumed = addrStart + addrLen + 2;
    return Parse::Done;
}

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
    return out;
}

} // namespace tunnel::proxy

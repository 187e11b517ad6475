// The local proxy's inbound (system-proxy mode): the head of an HTTP proxy
// request (CONNECT or an absolute-form request) and the SOCKS5 greeting and
// request, as any program on the machine may send them.
//
// Input: the first byte picks the protocol (even: HTTP, odd: SOCKS5); the
// rest is what the client sent.

#include "FuzzSupport.h"

#include "proxy/ProxyProtocol.h"

#include <algorithm>
#include <cctype>

using namespace tunnel::proxy;
using namespace fuzzsupport;

namespace {

bool hasBareLineBreak(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return true;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return true;
    }
    return false;
}

bool iequalsPrefix(std::string_view line, std::string_view name)
{
    if (line.size() < name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Whether the client's head has a Host header line.
bool sentHost(std::string_view head)
{
    head.remove_prefix(head.find("\r\n") + 2);
    while (!head.empty()) {
        const std::string_view line = head.substr(0, head.find("\r\n"));
        if (line.empty())
            break;
        if (iequalsPrefix(line, "host:"))
            return true;
        head.remove_prefix(std::min(head.size(), line.size() + 2));
    }
    return false;
}

// What goes to the origin is one well-formed head: CRLF lines, a request line
// of three parts with an origin-form target, no proxy headers, a Host header,
// and it ends where the head ends.
void checkForwardHead(std::string_view clientHead, const HttpRequest &request)
{
    const std::string &head = request.forwardHead;
    fuzzExpect(head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0, "the head ends the head",
               printable(head));
    fuzzExpect(head.find("\r\n\r\n") == head.size() - 4, "nothing follows the head", printable(head));
    fuzzExpect(!hasBareLineBreak(head), "no bare CR or LF reaches the origin", printable(head));

    std::string_view rest(head);
    const std::string_view requestLine = rest.substr(0, rest.find("\r\n"));
    const auto sp1 = requestLine.find(' ');
    const auto sp2 = requestLine.rfind(' ');
    fuzzExpect(sp1 != std::string_view::npos && sp2 != sp1 && requestLine.find(' ', sp1 + 1) == sp2,
               "the request line has three parts", printable(requestLine));
    fuzzExpect(requestLine[sp1 + 1] == '/', "the origin gets an origin-form target", printable(requestLine));

    std::string_view lastHost;
    rest.remove_prefix(requestLine.size() + 2);
    while (!rest.empty()) {
        const std::string_view line = rest.substr(0, rest.find("\r\n"));
        rest.remove_prefix(line.size() + 2);
        if (line.empty())
            break;
        for (const std::string_view dropped : {"proxy-connection:", "proxy-authorization:", "connection:", "keep-alive:"})
            if (iequalsPrefix(line, dropped))
                fuzzExpect(line == "Connection: close", "proxy headers stay with the proxy", printable(line));
        if (iequalsPrefix(line, "host:"))
            lastHost = line;
    }
    fuzzExpect(!lastHost.empty(), "the origin learns the host");
    if (!sentHost(clientHead)) {
        // The Host the proxy adds names exactly the target it connects to.
        fuzzExpect(lastHost.substr(0, 6) == "Host: ", "the added Host header", printable(lastHost));
        const std::string_view value = lastHost.substr(6);
        std::string host;
        std::uint16_t port = 0;
        fuzzExpect(value.find('@') == std::string_view::npos, "the added Host carries no user information",
                   printable(lastHost));
        fuzzExpect(splitAuthority(value, 80, host, port) && host == request.host && port == request.port,
                   "the added Host names the target", printable(lastHost));
    }
}

void fuzzHttp(std::string_view data)
{
    // The inbound hands the parser everything up to the first blank line.
    const auto end = data.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return;
    const std::string_view head = data.substr(0, end + 4);
    std::string error;
    const std::optional<HttpRequest> request = parseHttpHead(head, error);
    if (!request) {
        fuzzExpect(!error.empty(), "a refusal says why");
        return;
    }
    fuzzExpect(!request->host.empty(), "a relayed request names a host");
    if (request->isConnect) {
        fuzzExpect(request->port != 0 && request->forwardHead.empty(), "CONNECT has a port and no head to forward");
    } else {
        fuzzExpect(request->port != 0, "a plain request has a port");
        checkForwardHead(head, *request);
    }
    const std::string shown = printable(request->host);
    for (const char c : shown)
        fuzzExpect(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "log text is printable");
}

void fuzzSocks(std::string_view data)
{
    std::size_t used = 0;
    bool noAuth = false;
    const Parse greeting = parseSocksGreeting(data, used, noAuth);
    if (greeting != Parse::Done)
        return;
    fuzzExpect(used >= 2 && used <= data.size(), "the greeting's length is within the data");
    data.remove_prefix(used);
    SocksRequest request;
    std::size_t consumed = 0;
    const Parse parsed = parseSocksRequest(data, consumed, request);
    if (parsed == Parse::Done) {
        fuzzExpect(consumed <= data.size(), "the request's length is within the data");
        if (consumed != 0)
            fuzzExpect(request.addressType == 1 || request.addressType == 3 || request.addressType == 4,
                       "only known address types are read");
    }
    // More data never turns a finished parse into another result.
    if (parsed == Parse::Done && consumed != 0) {
        std::string longer(data);
        longer.append("\x05\x01\x00\x01", 4);
        SocksRequest again;
        std::size_t consumedAgain = 0;
        fuzzExpect(parseSocksRequest(longer, consumedAgain, again) == Parse::Done && consumedAgain == consumed
                       && again.host == request.host && again.port == request.port,
                   "a complete request reads the same with more data behind it");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view input = bytesOf(data + 1, size - 1);
    if (data[0] % 2 == 0)
        fuzzHttp(input);
    else
        fuzzSocks(input);

    std::string host;
    std::uint16_t port = 0;
    if (splitAuthority(input, 80, host, port))
        fuzzExpect(!host.empty() && port != 0, "an authority gives a host and a port");
    return 0;
}

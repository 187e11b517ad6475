#pragma once
// Reads the tunnel configuration the client hands to "connect" (the part of
// the sing-box format that the backend and the client produce) and turns it
// into a plan this core can carry out, or says which member it cannot honour.
// Pure: no I/O, no name resolution.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunnel::core {

struct PeerPlan {
    std::string host;                    // as configured: a host name or a numeric address
    std::uint16_t port = 0;
    std::string publicKey;
    std::string preSharedKey;            // empty: none
    std::vector<std::string> allowedIps; // canonical networks
    int keepalive = 0;                   // seconds; 0 = off
};

struct TunnelPlan {
    enum class Mode { Tun, Proxy };
    Mode mode = Mode::Tun;
    std::string inboundTag;
    std::string interfaceName = "corvanet0";
    std::string listen;                  // Proxy: numeric loopback address
    std::uint16_t listenPort = 0;        // Proxy
    bool setSystemProxy = false;         // Proxy
    std::string endpointTag;
    int mtu = 1420;
    std::vector<std::string> addresses;  // the interface's addresses, "10.0.0.2/32"
    std::string privateKey;
    std::vector<PeerPlan> peers;
    std::vector<std::string> directCidrs;   // canonical networks kept outside the tunnel
    std::vector<std::string> directDomains; // normalised host names kept outside the tunnel
    std::vector<std::string> dns;           // numeric DNS server addresses
    std::vector<std::string> notes;         // lines for the driver's log (never a secret)
};

struct ConfigReading {
    std::optional<TunnelPlan> plan;
    std::string error; // "<member path>: <why>" when there is no plan; never holds a key
};

ConfigReading readConfig(std::string_view text);

// A host name as rules and requests are compared: lower case, no final dot.
// "" when the text is not a host name.
std::string normalDomain(std::string_view text);

// True for the base64 text of a 32-byte WireGuard key.
bool isWireGuardKey(std::string_view text);

} // namespace tunnel::core

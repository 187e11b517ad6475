#pragma once
// Decides from a tunnel configuration what the development core will run:
// a real local proxy for a "mixed" inbound, or a simulated TUN device.

#include <cstdint>
#include <string>
#include <string_view>

namespace devcore {

struct TunnelPlan {
    enum class Mode { Tun, Proxy };
    Mode mode = Mode::Tun;
    std::string tag;          // the inbound's "tag" (may be empty)
    std::string listen;       // Proxy: numeric loopback address to listen on
    std::uint16_t port = 0;   // Proxy: TCP port
    // The first WireGuard endpoint's first peer when it is on IPv4 loopback
    // (the stand-in access server), and the tag of the endpoint's key.
    std::string peerAddress;
    std::uint16_t peerPort = 0;
    std::string keyTag;
};

struct ConfigCheckResult {
    bool ok = false;
    std::string reason;       // why the configuration cannot run (when !ok)
    TunnelPlan plan;
};

// A "mixed" inbound is preferred over a "tun" inbound. A mixed inbound is
// usable only with a "listen_port" in 1..65535 and a loopback "listen" address
// (absent means 127.0.0.1): the development core never opens a relay to the network.
ConfigCheckResult checkConfig(std::string_view configText);

} // namespace devcore

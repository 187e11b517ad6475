#pragma once
// The engine's configuration socket (<directory>/<interface>.sock), spoken
// directly: "set=1" with key=value lines ended by a blank line, "get=1" for
// the state; both answers end with "errno=N" and a blank line. Keys are hex
// there. The private key that "get" echoes is never kept or logged.

#include "Keys.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tunnel::sys {

inline constexpr const char *kUapiDirectory = "/var/run/wireguard";

struct PeerStatus {
    Key publicKey{};
    std::string endpoint;
    std::int64_t handshakeSec = 0;
    std::int64_t handshakeNsec = 0;
    std::uint64_t rxBytes = 0;
    std::uint64_t txBytes = 0;
    int persistentKeepalive = 0;
    std::vector<std::string> allowedIps;

    // Unix milliseconds of the latest handshake, 0 when there was none.
    std::int64_t handshakeMs() const { return handshakeSec * 1000 + handshakeNsec / 1000000; }
};

struct DeviceStatus {
    int listenPort = 0;
    std::uint32_t fwmark = 0;
    std::vector<PeerStatus> peers;

    std::int64_t latestHandshakeMs() const;
    std::uint64_t rxBytes() const;
    std::uint64_t txBytes() const;
};

class Uapi {
public:
    explicit Uapi(std::string directory = kUapiDirectory,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // "" when `ifname` cannot name a socket file (empty, too long, a slash...).
    std::string socketPath(const std::string &ifname) const;

    // Sends `body` (key=value lines, each ended by "\n") as one "set" operation.
    std::string set(const std::string &ifname, const std::string &body) const;
    std::string get(const std::string &ifname, DeviceStatus &out) const;
    // Whether an engine answers on the interface's socket.
    bool answers(const std::string &ifname) const;

    // Parses a "get" answer (up to and including its errno line).
    static std::string parseGet(std::string_view answer, DeviceStatus &out);

private:
    std::string exchange(const std::string &ifname, const std::string &request, std::string &answer) const;

    std::string directory_;
    std::chrono::milliseconds timeout_;
};

} // namespace tunnel::sys

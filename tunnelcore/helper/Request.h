#pragma once
// A request from the core, parsed and checked completely before the helper
// does anything with it: unknown operations and members, bad names, numbers,
// prefixes, endpoints and keys are refused with an error naming what is wrong
// (never echoing a key).

#include "sys/Cidr.h"
#include "sys/Keys.h"

#include <optional>
#include <string>
#include <vector>

namespace tunnel::helper {

inline constexpr int kDefaultMtu = 1420;
inline constexpr int kMinMtu = 576;
inline constexpr int kMaxMtu = 9000;
inline constexpr std::size_t kMaxPeers = 16;
inline constexpr std::size_t kMaxAddresses = 16;
inline constexpr std::size_t kMaxRoutes = 1024; // allowed IPs over all peers
inline constexpr std::size_t kMaxDirect = 1024;
inline constexpr std::size_t kMaxDnsServers = 8;
inline constexpr const char *kDefaultInterface = "corvanet0";

enum class Mode { Tun, Proxy };

struct PeerConfig {
    sys::Key publicKey{};
    std::optional<sys::Key> presharedKey;
    sys::Endpoint endpoint;
    std::vector<sys::Cidr> allowedIps;
    int persistentKeepalive = 0;
};

struct TunnelConfig {
    Mode mode = Mode::Tun;
    std::string interfaceName = kDefaultInterface;
    int mtu = kDefaultMtu;
    std::vector<sys::Cidr> addresses;
    sys::Key privateKey{};
    std::vector<PeerConfig> peers;
    std::vector<sys::Cidr> direct;
    std::vector<sys::IpAddress> dns;

    TunnelConfig() = default;
    TunnelConfig(const TunnelConfig &) = default;
    TunnelConfig &operator=(const TunnelConfig &) = default;
    ~TunnelConfig();

    bool hasFamily(int family) const; // among addresses and allowed IPs
};

struct Request {
    enum class Op { Up, Stats, Socket, Down };
    Op op = Op::Stats;
    TunnelConfig up; // Op::Up
    int family = 4; // Op::Socket: 4 or 6
};

// An interface name the kernel and the engine's socket folder both take.
bool validInterfaceName(const std::string &name);

// Parses one request line; "" on success, otherwise the error for the answer.
std::string parseRequest(const std::string &line, Request &out);

} // namespace tunnel::helper

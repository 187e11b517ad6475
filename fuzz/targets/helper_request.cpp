// The privileged tunnel helper's request line ("up", "stats", "socket",
// "down"), which any local program allowed on its socket may send: checked
// completely before anything is done, refused with an error that never
// echoes a key.

#include "FuzzSupport.h"

#include "helper/Request.h"

#include <nlohmann/json.hpp>

#include <set>

using namespace tunnel::helper;
using namespace fuzzsupport;
using nlohmann::json;

namespace {

// Sorts the texts of a JSON value into two lists: strings held directly under one of the two key
// names go to secrets, while member names and other strings go to others. A key name holding an
// array or object is searched like any other member, so strings inside it count as others;
// numbers, booleans and null add nothing.
void collectKeys(const json &value, std::vector<std::string> &secrets, std::vector<std::string> &others)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            others.push_back(it.key());
            if ((it.key() == "private_key" || it.key() == "pre_shared_key") && it->is_string())
                secrets.push_back(it->get<std::string>());
            else
                collectKeys(*it, secrets, others);
        }
    } else if (value.is_array()) {
        for (const json &item : value)
            collectKeys(item, secrets, others);
    } else if (value.is_string()) {
        others.push_back(value.get<std::string>());
    }
}

void checkUp(const TunnelConfig &config)
{
    fuzzExpect(validInterfaceName(config.interfaceName), "the interface name is usable", config.interfaceName);
    fuzzExpect(config.mtu >= kMinMtu && config.mtu <= kMaxMtu, "the MTU is in range");
    fuzzExpect(!config.addresses.empty() && config.addresses.size() <= kMaxAddresses, "addresses within limits");
    fuzzExpect(!config.peers.empty() && config.peers.size() <= kMaxPeers, "peers within limits");
    fuzzExpect(config.direct.size() <= kMaxDirect && config.dns.size() <= kMaxDnsServers, "lists within limits");
    // Summed over the peers, so one peer may have no allowed IPs if another has some: 0 and 3 give
    // 3, which passes.
    std::size_t routes = 0;
    std::set<tunnel::sys::Key> keys;
    for (const PeerConfig &peer : config.peers) {
        // insert reports false in second when the key is already in the set, so a repeated public
        // key fails here.
        fuzzExpect(keys.insert(peer.publicKey).second, "peers have distinct keys");
        fuzzExpect(peer.endpoint.port != 0, "a peer's endpoint has a port");
        fuzzExpect(peer.persistentKeepalive >= 0 && peer.persistentKeepalive <= 65535, "keepalive in range");
        routes += peer.allowedIps.size();
        for (const auto &cidr : peer.allowedIps)
            fuzzExpect(cidr.prefix >= 0 && cidr.prefix <= cidr.address.bits(), "prefix lengths within the family");
    }
    fuzzExpect(routes >= 1 && routes <= kMaxRoutes, "allowed IPs within limits");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string line(bytesOf(data, size));
    Request request;
    const std::string error = parseRequest(line, request);
    if (error.empty()) {
        if (request.op == Request::Op::Up)
            checkUp(request.up);
        if (request.op == Request::Op::Socket)
            fuzzExpect(request.family == 4 || request.family == 6, "a socket is IPv4 or IPv6");
        return 0;
    }
    // With exceptions turned off, a line that is not JSON comes back as a discarded value; no keys
    // can be picked out of it, so the check ends there.
    const json parsed = json::parse(line, nullptr, false);
    if (parsed.is_discarded())
        return 0;
    std::vector<std::string> secrets, others;
    collectKeys(parsed, secrets, others);
    for (const std::string &secret : secrets) {
        // A very short key, such as "a", could occur in the error's own wording by chance.
        if (secret.size() < 8)
            continue;
        // A key that is also part of a member name or another string may be quoted from there.
        // With "wg-test0" as the key and "wg-test01" as the interface name, finding it in the
        // error proves nothing.
        bool elsewhere = false;
        for (const std::string &other : others)
            elsewhere = elsewhere || other.find(secret) != std::string::npos;
        if (!elsewhere)
            fuzzExpect(error.find(secret) == std::string::npos, "the error never echoes a key", error);
    }
    return 0;
}

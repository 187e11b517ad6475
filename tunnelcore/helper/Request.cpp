/*
 * Parses a request line into a typed request and rejects whatever does not fit the protocol. Each
 * reader returns an empty string on success or a message fit for the client, and the first problem
 * ends the parse. The op decides which members are allowed, and "up" goes on through the tunnel
 * settings and then each peer. The output may be partly filled after an error, so it is usable
 * only when the returned string is empty.
 */
#include "Request.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace tunnel::helper {

using nlohmann::json;

namespace {

std::string joinNames(const std::vector<std::string> &names)
{
    std::string out;
    for (const auto &n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Names members outside `allowed`; "" when there are none.
std::string unknownMembers(const json &object, std::initializer_list<const char *> allowed, const std::string &where)
{
    std::vector<std::string> unknown;
    // Unknown members are refused rather than ignored, so a misspelt optional setting is reported
    // instead of silently falling back to its default. All of them are gathered for one message.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string &key = it.key();
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char *a) { return key == a; }))
            unknown.push_back(key);
    }
    if (unknown.empty())
        return {};
    return std::string(unknown.size() == 1 ? "unknown member" : "unknown members") + where + ": " + joinNames(unknown);
}

std::string readInt(const json &object, const char *name, int min, int max, int &out)
{
    const auto it = object.find(name);
    // An absent member is not an error: out keeps the default that the caller's structure gave it.
    if (it == object.end())
        return {};
    if (!it->is_number_integer())
        return std::string(name) + " must be an integer";
    // The value is read as a 64-bit number and compared before it is narrowed. As a 32-bit int,
    // 4294967297 would wrap to 1 and could pass.
    const auto v = it->get<long long>();
    if (v < min || v > max)
        return std::string(name) + " must be between " + std::to_string(min) + " and " + std::to_string(max);
    out = int(v);
    return {};
}

std::string readKey(const json &value, const std::string &name, sys::Key &out)
{
    if (!value.is_string())
        return name + " must be a string";
    // The error names the member but does not quote its value, unlike the messages for addresses,
    // because the value may be a secret.
    const auto key = sys::keyFromBase64(value.get_ref<const std::string &>());
    if (!key)
        return name + " is not a base64 key of 32 bytes";
    out = *key;
    return {};
}

std::string readStrings(const json &object, const char *name, bool required, std::size_t max,
                        std::vector<std::string> &out, const std::string &where = {})
{
    out.clear();
    const auto it = object.find(name);
    // "Required" covers only presence. An empty list passes here, and a caller that needs entries
    // has to test for that itself.
    if (it == object.end())
        return required ? "missing " + std::string(name) + where : std::string();
    if (!it->is_array())
        return std::string(name) + where + " must be a list";
    // The size is checked before any entry is copied, so an oversized list costs no further
    // memory.
    if (it->size() > max)
        return std::string(name) + where + ": at most " + std::to_string(max) + " entries";
    for (const auto &v : *it) {
        if (!v.is_string())
            return std::string(name) + where + " must hold strings";
        out.push_back(v.get<std::string>());
    }
    return {};
}

std::string readCidrs(const json &object, const char *name, bool required, std::size_t max,
                      std::vector<sys::Cidr> &out, const std::string &where = {})
{
    std::vector<std::string> texts;
    // The list rules are left to readStrings, so only the address syntax remains to be checked
    // here. The quoted text is cut to 64 bytes to keep the message short.
    if (auto e = readStrings(object, name, required, max, texts, where); !e.empty())
        return e;
    out.clear();
    for (const auto &t : texts) {
        const auto c = sys::Cidr::parse(t);
        if (!c)
            return std::string(name) + where + ": not an address or prefix: \"" + t.substr(0, 64) + "\"";
        out.push_back(*c);
    }
    return {};
}

std::string parsePeer(const json &p, std::size_t number, PeerConfig &peer)
{
    // Peers are numbered from 1 in messages: the caller passes index 0 as peer 1.
    const std::string where = " of peer " + std::to_string(number);
    if (!p.is_object())
        return "peer " + std::to_string(number) + " must be an object";
    if (auto e = unknownMembers(p, {"public_key", "pre_shared_key", "endpoint", "allowed_ips", "persistent_keepalive"},
                                " in peer " + std::to_string(number));
        !e.empty())
        return e;
    const auto pub = p.find("public_key");
    if (pub == p.end())
        return "missing public_key" + where;
    if (auto e = readKey(*pub, "public_key" + where, peer.publicKey); !e.empty())
        return e;
    // An empty pre-shared key is how a config says it has none.
    if (const auto psk = p.find("pre_shared_key"); psk != p.end() && !(psk->is_string() && psk->get_ref<const std::string &>().empty())) {
        // The key is read into a temporary because the field in the peer is optional and must stay
        // unset unless decoding succeeds. The temporary is wiped once copied, so the stack does
        // not keep a second copy.
        sys::Key k{};
        if (auto e = readKey(*psk, "pre_shared_key" + where, k); !e.empty())
            return e;
        peer.presharedKey = k;
        sys::wipe(k);
    }
    const auto endpoint = p.find("endpoint");
    if (endpoint == p.end())
        return "missing endpoint" + where;
    if (!endpoint->is_string())
        return "endpoint" + where + " must be a string";
    // Only a numeric address is accepted, so host names have to be resolved before the request is
    // sent.
    const auto e = sys::Endpoint::parse(endpoint->get_ref<const std::string &>());
    if (!e)
        return "endpoint" + where + " is not a numeric address and port: \"" +
               endpoint->get_ref<const std::string &>().substr(0, 64) + "\"";
    peer.endpoint = *e;
    // allowed_ips has to be present but may be empty. The cap here is per peer; parseUp applies
    // the same cap to the sum.
    if (auto err = readCidrs(p, "allowed_ips", true, kMaxRoutes, peer.allowedIps, where); !err.empty())
        return err;
    return readInt(p, "persistent_keepalive", 0, 65535, peer.persistentKeepalive);
}

std::string parseUp(const json &r, TunnelConfig &c)
{
    if (auto e = unknownMembers(r, {"op", "mode", "interface", "mtu", "addresses", "private_key", "peers", "direct", "dns"}, "");
        !e.empty())
        return e;
    const auto mode = r.find("mode");
    if (mode == r.end())
        return "missing mode";
    // Comparing the JSON value directly also covers a mode that is not a string: it equals neither
    // word and gets the same message.
    if (*mode == "tun")
        c.mode = Mode::Tun;
    else if (*mode == "proxy")
        c.mode = Mode::Proxy;
    else
        return "mode must be \"tun\" or \"proxy\"";
    if (const auto name = r.find("interface"); name != r.end()) {
        // The type test comes first because get<std::string>() throws on a value that is not a
        // string.
        if (!name->is_string() || !validInterfaceName(name->get<std::string>()))
            return "interface must be 1 to 15 letters, digits, '_' or '-'";
        c.interfaceName = name->get<std::string>();
    }
    if (auto e = readInt(r, "mtu", kMinMtu, kMaxMtu, c.mtu); !e.empty())
        return e;
    if (auto e = readCidrs(r, "addresses", true, kMaxAddresses, c.addresses); !e.empty())
        return e;
    // readCidrs accepts an empty list, so the need for at least one address is enforced
    // separately.
    if (c.addresses.empty())
        return "addresses must not be empty";
    const auto key = r.find("private_key");
    if (key == r.end())
        return "missing private_key";
    if (auto e = readKey(*key, "private_key", c.privateKey); !e.empty())
        return e;
    const auto peers = r.find("peers");
    if (peers == r.end())
        return "missing peers";
    if (!peers->is_array() || peers->empty())
        return "peers must be a non-empty list";
    // Checked before the loop, so the number of peers parsed is bounded.
    if (peers->size() > kMaxPeers)
        return "at most " + std::to_string(kMaxPeers) + " peers";
    std::size_t routes = 0;
    std::set<sys::Key> seen;
    for (std::size_t i = 0; i < peers->size(); ++i) {
        PeerConfig peer;
        if (auto e = parsePeer((*peers)[i], i + 1, peer); !e.empty())
            return e;
        // insert reports false for a key already in the set. If peers 1 and 3 share a public key,
        // the message names peer 3.
        if (!seen.insert(peer.publicKey).second)
            return "peer " + std::to_string(i + 1) + " repeats the public key of an earlier peer";
        routes += peer.allowedIps.size();
        c.peers.push_back(std::move(peer));
    }
    // Each peer may pass its own limit while the total does not: two peers with kMaxRoutes entries
    // each are refused here.
    if (routes > kMaxRoutes)
        return "at most " + std::to_string(kMaxRoutes) + " allowed IPs over all peers";
    if (auto e = readCidrs(r, "direct", false, kMaxDirect, c.direct); !e.empty())
        return e;
    std::vector<std::string> dns;
    // Read as plain strings, not through readCidrs, because a DNS server is a single address and a
    // prefix has no meaning for it.
    if (auto e = readStrings(r, "dns", false, kMaxDnsServers, dns); !e.empty())
        return e;
    for (const auto &d : dns) {
        const auto a = sys::IpAddress::parse(d);
        if (!a)
            return "dns: not an address: \"" + d.substr(0, 64) + "\"";
        c.dns.push_back(*a);
    }
    return {};
}

} // namespace

TunnelConfig::~TunnelConfig()
{
    // Overwrites the private key and the pre-shared keys that are set before their memory is
    // released. Public keys are not secret and are left as they are.
    sys::wipe(privateKey);
    for (auto &p : peers)
        if (p.presharedKey)
            sys::wipe(*p.presharedKey);
}

bool TunnelConfig::hasFamily(int family) const
{
    // A family counts as used if either a tunnel address or a peer's allowed range belongs to it,
    // so a range alone is enough.
    for (const auto &a : addresses)
        if (a.family() == family)
            return true;
    for (const auto &p : peers)
        for (const auto &a : p.allowedIps)
            if (a.family() == family)
                return true;
    return false;
}

bool validInterfaceName(const std::string &name)
{
    // Linux interface names have a 16-byte field including the terminating NUL, hence 15
    // characters.
    if (name.empty() || name.size() > 15)
        return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        // Spelt-out ASCII ranges do not depend on the locale. They also keep out "/", "." and
        // spaces, which matter where a name ends up in a path or a command line.
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
               ch == '-';
    });
}

std::string parseRequest(const std::string &line, Request &out)
{
    // Starts from defaults, so nothing from an earlier request remains in a reused object.
    out = Request{};
    // With exceptions turned off, malformed text yields a discarded value, which the next test
    // catches.
    const json r = json::parse(line, nullptr, false);
    if (r.is_discarded() || !r.is_object())
        return "malformed request: not a JSON object";
    const auto op = r.find("op");
    if (op == r.end())
        return "missing op";
    if (!op->is_string())
        return "op must be a string";
    const std::string name = op->get<std::string>();
    if (name == "up") {
        // The op is set before the rest is validated, so it alone does not show that the request
        // was accepted.
        out.op = Request::Op::Up;
        return parseUp(r, out.up);
    }
    if (name == "stats") {
        out.op = Request::Op::Stats;
        return unknownMembers(r, {"op"}, "");
    }
    if (name == "down") {
        out.op = Request::Op::Down;
        return unknownMembers(r, {"op"}, "");
    }
    if (name == "socket") {
        out.op = Request::Op::Socket;
        if (auto e = unknownMembers(r, {"op", "family"}, ""); !e.empty())
            return e;
        const auto family = r.find("family");
        if (family == r.end())
            return "missing family";
        // The integer test comes first because JSON numbers compare by value, and 4.0 would
        // otherwise equal 4.
        if (!family->is_number_integer() || (*family != 4 && *family != 6))
            return "family must be 4 or 6";
        out.family = family->get<int>();
        return {};
    }
    // The name comes from the client and may be long, so only its first 32 bytes are echoed.
    return "unknown op: \"" + name.substr(0, 32) + "\"";
}

} // namespace tunnel::helper

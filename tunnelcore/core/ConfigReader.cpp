/*
 * Parses JSON text and checks it member by member while filling a TunnelPlan. readConfig hands the
 * parsed root to a Reader; the first problem found is thrown as Invalid, caught in readConfig and
 * returned as an error naming the member's path. The sections are read in a fixed order, because
 * outbounds are checked against the endpoint's tag, and route rules against the tags of the
 * inbound, the endpoint and the outbounds. Values that are accepted but do not shape the plan are
 * still checked for type, and some leave a line in the plan's notes.
 */
#include "ConfigReader.h"

#include "sys/Cidr.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>

#include <sys/socket.h>

namespace tunnel::core {

using tunnel::sys::Cidr;
using tunnel::sys::IpAddress;
namespace {

using Json = nlohmann::ordered_json;

// Used when neither the tun inbound nor the endpoint gives an MTU.
constexpr int kDefaultMtu = 1420;

// Thrown by fail() and caught in readConfig; it must not be thrown from code that runs outside
// that try block.
struct Invalid {
    std::string path;
    std::string why;
};

// Being noreturn lets callers dereference the pointer or optional they just tested without an else
// branch. The reason ends up in the returned error, so it must not contain key material.
[[noreturn]] void fail(const std::string &path, std::string why)
{
    throw Invalid{path, std::move(why)};
}

// Members of the root have an empty parent path and are named by key alone: "log", but
// "inbounds[0].type" further down.
std::string member(const std::string &path, std::string_view key)
{
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string element(const std::string &path, std::size_t index)
{
    return path + "[" + std::to_string(index) + "]";
}

std::string inQuotes(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// The result points into the parsed document, so it is valid only while that document lives; null
// means the member is absent. A member present with the value null is found, and then fails the
// type check of whoever reads it.
const Json *find(const Json &object, std::string_view key)
{
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

void requireObject(const Json &value, const std::string &path)
{
    if (!value.is_object())
        fail(path, "must be an object");
}

// Members other than these change what the engine does in ways this core
// does not reproduce, so they are refused instead of being left out silently.
void onlyMembers(const Json &object, const std::string &path, std::initializer_list<std::string_view> allowed)
{
    // ordered_json keeps the members as written, so the error names the first unsupported one in
    // the text.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end())
            fail(member(path, it.key()), "not supported by this core");
}

std::string text(const Json &value, const std::string &path)
{
    if (!value.is_string())
        fail(path, "must be a text");
    return value.get<std::string>();
}

std::optional<std::string> optionalText(const Json &object, std::string_view key, const std::string &path)
{
    const Json *value = find(object, key);
    if (!value)
        return std::nullopt;
    return text(*value, member(path, key));
}

std::string requiredText(const Json &object, std::string_view key, const std::string &path)
{
    const Json *value = find(object, key);
    if (!value)
        fail(member(path, key), "missing");
    return text(*value, member(path, key));
}

// Absent and false stay distinct, so the caller picks the default. Several callers drop the result
// and use the call purely to refuse a value of the wrong type.
std::optional<bool> optionalFlag(const Json &object, std::string_view key, const std::string &path)
{
    const Json *value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        fail(member(path, key), "must be true or false");
    return value->get<bool>();
}

// Both bounds are inclusive. high must not be negative, since it is cast to unsigned for the
// comparison.
std::optional<long long> optionalNumber(const Json &object, std::string_view key, const std::string &path,
                                        long long low, long long high)
{
    const Json *value = find(object, key);
    if (!value)
        return std::nullopt;
    const std::string at = member(path, key);
    // True for signed and unsigned integers alike, but not for floating point: 1420 passes, 1420.0
    // is refused.
    if (!value->is_number_integer())
        fail(at, "must be a whole number");
    // Non-negative numbers arrive as unsigned and may not fit a signed type.
    const bool inRange = value->is_number_unsigned()
        ? value->get<unsigned long long>() <= static_cast<unsigned long long>(high)
            && static_cast<long long>(value->get<unsigned long long>()) >= low
        : value->get<long long>() >= low && value->get<long long>() <= high;
    if (!inRange)
        fail(at, "must be between " + std::to_string(low) + " and " + std::to_string(high));
    // The range check has already shown that the value fits. For 18446744073709551615 with high
    // 65535, the unsigned comparison fails first, so the value is never cast to a signed type.
    return value->get<long long>();
}

// Keeps a list entry together with its own path, so that a check made after the list was read can
// still name the exact entry, such as "route.rules[2].domain[1]".
struct Item {
    std::string value;
    std::string path;
};

// sing-box accepts one text or a list of texts for its list members.
std::vector<Item> listable(const Json &value, const std::string &path)
{
    std::vector<Item> items;
    if (value.is_string()) {
        // A single text keeps the path of the member itself, without an index.
        items.push_back({value.get<std::string>(), path});
        return items;
    }
    if (!value.is_array())
        fail(path, "must be a text or a list of texts");
    for (std::size_t i = 0; i < value.size(); ++i)
        items.push_back({text(value[i], element(path, i)), element(path, i)});
    return items;
}

// An absent member and an empty list both give an empty result; callers that need an entry test
// for that themselves.
std::vector<Item> optionalList(const Json &object, std::string_view key, const std::string &path)
{
    const Json *value = find(object, key);
    return value ? listable(*value, member(path, key)) : std::vector<Item>();
}

// Interface addresses keep their host bits; routed prefixes are networks.
std::vector<std::string> prefixes(const std::vector<Item> &items, bool asNetworks)
{
    std::vector<std::string> out;
    for (const Item &item : items) {
        auto cidr = Cidr::parse(item.value);
        if (!cidr)
            fail(item.path, "not an IP prefix");
        const std::string canonical = asNetworks ? cidr->network().text() : cidr->text();
        if (std::find(out.begin(), out.end(), canonical) == out.end())
            out.push_back(canonical);
    }
    return out;
}

// The message says what is wrong but leaves the value out, because it could be a private key and
// the error text is returned to the caller.
std::string requiredKey(const Json &object, std::string_view key, const std::string &path)
{
    const std::string value = requiredText(object, key, path);
    if (!isWireGuardKey(value))
        fail(member(path, key), "not a WireGuard key (base64 of 32 bytes)");
    return value;
}

// Linux limits interface names to 15 characters plus the terminator and refuses "." and "..". The
// allowed characters are a narrow ASCII set, so "/" and spaces are refused too.
bool validInterfaceName(std::string_view name)
{
    if (name.empty() || name.size() > 15 || name.front() == '-' || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == '.';
    });
}

std::string loopbackListen(const std::string &listen)
{
    if (listen == "localhost")
        return "127.0.0.1";
    auto address = IpAddress::parse(listen);
    if (!address)
        return {};
    const bool loopback = address->family == AF_INET
        ? address->bytes[0] == 127
        : std::all_of(address->bytes.begin(), address->bytes.end() - 1, [](std::uint8_t b) { return b == 0; })
            && address->bytes[15] == 1;
    return loopback ? address->text() : std::string();
}

// Holds the plan under construction and the few values one section leaves for a later one. Use a
// Reader for one read() only: the plan is moved out at the end and the helper members are not
// reset.
class Reader {
public:
    TunnelPlan read(const Json &root)
    {
        if (!root.is_object())
            fail("configuration", "must be a JSON object");
        onlyMembers(root, "", {"log", "inbounds", "endpoints", "outbounds", "route", "dns", "experimental"});
        if (const Json *log = find(root, "log"))
            readLog(*log);
        // Inbounds come first: they set the mode and leave the inbound's tag, addresses and MTU
        // for the later steps. Absent inbounds are passed on as null, so that readInbounds reports
        // them.
        readInbounds(find(root, "inbounds"));
        // Must precede readOutbounds and readRoute, which compare tags with the endpoint's.
        readEndpoints(find(root, "endpoints"));
        if (const Json *outbounds = find(root, "outbounds"))
            readOutbounds(*outbounds);
        if (const Json *dns = find(root, "dns"))
            readDns(*dns);
        // Runs after the outbounds, since a rule may name a direct outbound only if its tag has
        // been collected.
        readRoute(find(root, "route"));
        if (const Json *experimental = find(root, "experimental"))
            readExperimental(*experimental);
        return std::move(plan_);
    }

private:
    // Checks the section without storing any of it in the plan.
    void readLog(const Json &log)
    {
        requireObject(log, "log");
        onlyMembers(log, "log", {"level", "timestamp", "disabled"});
        if (auto level = optionalText(log, "level", "log")) {
            static constexpr std::string_view levels[] = {"trace", "debug", "info",  "warn",
                                                          "warning", "error", "fatal", "panic"};
            if (std::find(std::begin(levels), std::end(levels), *level) == std::end(levels))
                fail("log.level", "unknown level");
        }
        optionalFlag(log, "timestamp", "log");
        optionalFlag(log, "disabled", "log");
    }

    void readInbounds(const Json *inbounds)
    {
        if (!inbounds)
            fail("inbounds", "missing");
        if (!inbounds->is_array())
            fail("inbounds", "must be a list");
        if (inbounds->empty())
            fail("inbounds", "no inbound");
        // The error points at the second entry, the first one that is too many.
        if (inbounds->size() > 1)
            fail("inbounds[1]", "only one inbound is supported");
        const Json &inbound = (*inbounds)[0];
        const std::string path = "inbounds[0]";
        requireObject(inbound, path);
        const std::string type = requiredText(inbound, "type", path);
        // An untagged inbound gets an empty tag. readRule refuses empty inbound names, so such an
        // inbound can't be named by a rule.
        plan_.inboundTag = optionalText(inbound, "tag", path).value_or("");
        if (type == "tun")
            readTun(inbound, path);
        else if (type == "mixed")
            readMixed(inbound, path);
        else
            fail(member(path, "type"), inQuotes(type) + " is not supported (only \"tun\" or \"mixed\")");
    }

    void readTun(const Json &inbound, const std::string &path)
    {
        plan_.mode = TunnelPlan::Mode::Tun;
        onlyMembers(inbound, path,
                    {"type", "tag", "interface_name", "address", "mtu", "auto_route", "strict_route", "stack"});
        if (auto name = optionalText(inbound, "interface_name", path)) {
            if (!validInterfaceName(*name))
                fail(member(path, "interface_name"), "not a usable interface name");
            plan_.interfaceName = *name;
        }
        // Kept aside rather than put in the plan: the interface gets the endpoint's addresses, and
        // these serve to notice a difference.
        tunAddresses_ = prefixes(optionalList(inbound, "address", path), false);
        // Held until readEndpoints, where the endpoint's own MTU is known as well.
        tunMtu_ = optionalNumber(inbound, "mtu", path, 576, 65535);
        // Without automatic routes nothing would reach the tunnel; this core
        // always routes, so a configuration that asks for no routes is refused
        // rather than run differently from what it says.
        if (!optionalFlag(inbound, "auto_route", path).value_or(false))
            fail(member(path, "auto_route"), "must be true: this core always routes through the tunnel");
        // Strict routing is what the policy rules do anyway.
        optionalFlag(inbound, "strict_route", path);
        // The name is checked against the known stacks but not stored, so it has no effect on the
        // plan.
        if (auto stack = optionalText(inbound, "stack", path))
            if (*stack != "system" && *stack != "gvisor" && *stack != "mixed")
                fail(member(path, "stack"), "unknown stack");
    }

    void readMixed(const Json &inbound, const std::string &path)
    {
        plan_.mode = TunnelPlan::Mode::Proxy;
        onlyMembers(inbound, path, {"type", "tag", "listen", "listen_port", "set_system_proxy"});
        const std::string listen = optionalText(inbound, "listen", path).value_or("127.0.0.1");
        plan_.listen = loopbackListen(listen);
        if (plan_.listen.empty())
            fail(member(path, "listen"), "only a loopback address is served");
        auto port = optionalNumber(inbound, "listen_port", path, 1, 65535);
        if (!port)
            fail(member(path, "listen_port"), "missing");
        // The cast loses nothing, because optionalNumber has limited the value to 1 to 65535.
        plan_.listenPort = static_cast<std::uint16_t>(*port);
        plan_.setSystemProxy = optionalFlag(inbound, "set_system_proxy", path).value_or(false);
    }

    void readEndpoints(const Json *endpoints)
    {
        if (!endpoints)
            fail("endpoints", "missing: a WireGuard endpoint is needed");
        if (!endpoints->is_array())
            fail("endpoints", "must be a list");
        if (endpoints->empty())
            fail("endpoints", "no endpoint");
        if (endpoints->size() > 1)
            fail("endpoints[1]", "only one endpoint is supported");
        const Json &endpoint = (*endpoints)[0];
        const std::string path = "endpoints[0]";
        requireObject(endpoint, path);
        onlyMembers(endpoint, path, {"type", "tag", "system", "mtu", "address", "private_key", "peers"});
        const std::string type = requiredText(endpoint, "type", path);
        if (type != "wireguard")
            fail(member(path, "type"), inQuotes(type) + " is not supported (only \"wireguard\")");
        plan_.endpointTag = requiredText(endpoint, "tag", path);
        // The tag is what rules and "route.final" use to mean the tunnel, so it has to be a real
        // name.
        if (plan_.endpointTag.empty())
            fail(member(path, "tag"), "must not be empty");
        // Checked for type and otherwise ignored.
        optionalFlag(endpoint, "system", path);
        auto mtu = optionalNumber(endpoint, "mtu", path, 576, 65535);
        plan_.addresses = prefixes(optionalList(endpoint, "address", path), false);
        if (plan_.addresses.empty())
            fail(member(path, "address"), "missing: the tunnel needs an address");
        plan_.privateKey = requiredKey(endpoint, "private_key", path);

        const Json *peers = find(endpoint, "peers");
        const std::string peersPath = member(path, "peers");
        if (!peers)
            fail(peersPath, "missing");
        if (!peers->is_array() || peers->empty())
            fail(peersPath, "must be a list of at least one peer");
        // Peers keep their order in the configuration, and one bad peer refuses the whole
        // configuration.
        for (std::size_t i = 0; i < peers->size(); ++i)
            plan_.peers.push_back(readPeer((*peers)[i], element(peersPath, i)));

        // The smaller value wins when both sides give one: 1420 on the endpoint and 1400 on the
        // inbound make 1400. A single value is taken as it is, and with none the default stays.
        plan_.mtu = kDefaultMtu;
        if (mtu && tunMtu_)
            plan_.mtu = static_cast<int>(std::min(*mtu, *tunMtu_));
        else if (mtu || tunMtu_)
            plan_.mtu = static_cast<int>(mtu ? *mtu : *tunMtu_);
        // The lists are compared in order, so the same addresses listed differently also leave the
        // note. An inbound without addresses counts as no difference.
        if (!tunAddresses_.empty() && tunAddresses_ != plan_.addresses)
            plan_.notes.push_back("inbounds[0].address differs from endpoints[0].address; the interface gets the "
                                  "endpoint's addresses");
    }

    // Builds one peer from its JSON object, using no other state of the Reader. Port, public key
    // and allowed IPs are required; the pre-shared key and keepalive may be absent.
    PeerPlan readPeer(const Json &peer, const std::string &path)
    {
        requireObject(peer, path);
        onlyMembers(peer, path,
                    {"address", "port", "public_key", "pre_shared_key", "allowed_ips",
                     "persistent_keepalive_interval"});
        PeerPlan out;
        out.host = requiredText(peer, "address", path);
        // Only the form is checked, without a lookup. normalDomain serves as the test here, and
        // host keeps the text as configured.
        if (!IpAddress::parse(out.host) && normalDomain(out.host).empty())
            fail(member(path, "address"), "neither an IP address nor a host name");
        auto port = optionalNumber(peer, "port", path, 1, 65535);
        if (!port)
            fail(member(path, "port"), "missing");
        out.port = static_cast<std::uint16_t>(*port);
        out.publicKey = requiredKey(peer, "public_key", path);
        // Tests for presence rather than for a non-empty text, so an empty pre_shared_key is
        // refused as a bad key instead of being taken as "none".
        if (find(peer, "pre_shared_key"))
            out.preSharedKey = requiredKey(peer, "pre_shared_key", path);
        // Host bits are cleared here, unlike for the interface addresses.
        out.allowedIps = prefixes(optionalList(peer, "allowed_ips", path), true);
        if (out.allowedIps.empty())
            fail(member(path, "allowed_ips"), "missing: nothing would go through this peer");
        out.keepalive = static_cast<int>(optionalNumber(peer, "persistent_keepalive_interval", path, 0, 65535).value_or(0));
        return out;
    }

    // A direct outbound adds nothing to the plan by itself. Its tag is collected so that readRule
    // can tell a direct rule from one with an unknown target.
    void readOutbounds(const Json &outbounds)
    {
        if (!outbounds.is_array())
            fail("outbounds", "must be a list");
        for (std::size_t i = 0; i < outbounds.size(); ++i) {
            const std::string path = element("outbounds", i);
            const Json &outbound = outbounds[i];
            requireObject(outbound, path);
            onlyMembers(outbound, path, {"type", "tag"});
            const std::string type = requiredText(outbound, "type", path);
            if (type != "direct")
                fail(member(path, "type"), inQuotes(type) + " is not supported (only \"direct\")");
            const std::string tag = requiredText(outbound, "tag", path);
            if (tag.empty())
                fail(member(path, "tag"), "must not be empty");
            // A tag shared with the endpoint would make a rule's target ambiguous. This comparison
            // relies on the endpoint having been read already.
            if (tag == plan_.endpointTag || std::find(directTags_.begin(), directTags_.end(), tag) != directTags_.end())
                fail(member(path, "tag"), "used twice");
            directTags_.push_back(tag);
        }
    }

    // Both the section and its server list are optional; without them the plan's DNS list stays
    // empty.
    void readDns(const Json &dns)
    {
        requireObject(dns, "dns");
        onlyMembers(dns, "dns", {"servers"});
        const Json *servers = find(dns, "servers");
        if (!servers)
            return;
        if (!servers->is_array())
            fail("dns.servers", "must be a list");
        for (std::size_t i = 0; i < servers->size(); ++i) {
            const std::string path = element("dns.servers", i);
            requireObject((*servers)[i], path);
            onlyMembers((*servers)[i], path, {"tag", "address"});
            optionalText((*servers)[i], "tag", path);
            const std::string address = requiredText((*servers)[i], "address", path);
            auto parsed = IpAddress::parse(address);
            if (!parsed)
                fail(member(path, "address"), "only a plain IP address is supported");
            // Compares the address as text() writes it, so two spellings of one address are stored
            // once.
            if (std::find(plan_.dns.begin(), plan_.dns.end(), parsed->text()) == plan_.dns.end())
                plan_.dns.push_back(parsed->text());
        }
    }

    // Accepts a route only if unmatched traffic ends in the tunnel: either "final" names the
    // endpoint, or a rule without address conditions sends everything there.
    void readRoute(const Json *route)
    {
        if (!route)
            fail("route", "missing: without it no traffic would go through the tunnel");
        bool everythingToTunnel = false;
        {
            requireObject(*route, "route");
            onlyMembers(*route, "route", {"rules", "final", "auto_detect_interface"});
            optionalFlag(*route, "auto_detect_interface", "route");
            if (const Json *rules = find(*route, "rules")) {
                if (!rules->is_array())
                    fail("route.rules", "must be a list");
                // Both hold the path of the rule found so far, empty for none. readRule updates
                // them by reference, which makes the outcome of a rule depend on those before it.
                std::string catchAll;    // the rule that sends everything to the tunnel
                std::string tunnelRule;  // the first rule with conditions that sends to the tunnel
                for (std::size_t i = 0; i < rules->size(); ++i) {
                    const std::string path = element("route.rules", i);
                    readRule((*rules)[i], path, catchAll, tunnelRule);
                }
                everythingToTunnel = !catchAll.empty();
            }
            // A "final" that is present must name the endpoint even if a catch-all rule makes it
            // unreachable.
            if (const Json *final = find(*route, "final")) {
                if (text(*final, "route.final") != plan_.endpointTag)
                    fail("route.final", "must name the endpoint " + inQuotes(plan_.endpointTag));
                return;
            }
        }
        if (!everythingToTunnel)
            fail("route.final", "missing: traffic no rule matches would not go through the tunnel");
    }

    void readRule(const Json &rule, const std::string &path, std::string &catchAll, std::string &tunnelRule)
    {
        requireObject(rule, path);
        onlyMembers(rule, path, {"inbound", "ip_cidr", "domain", "outbound", "action"});
        if (auto action = optionalText(rule, "action", path); action && *action != "route")
            fail(member(path, "action"), inQuotes(*action) + " is not supported (only \"route\")");
        // With a single inbound, this condition matches all traffic, so it never narrows a rule.
        // It does satisfy the demand for a condition below.
        const auto inbounds = optionalList(rule, "inbound", path);
        for (const Item &inbound : inbounds)
            if (inbound.value.empty() || inbound.value != plan_.inboundTag)
                fail(inbound.path, "names no inbound of this configuration");
        // sing-box matches a rule when any of its address conditions matches.
        const auto cidrs = prefixes(optionalList(rule, "ip_cidr", path), true);
        std::vector<std::string> domains;
        for (const Item &domain : optionalList(rule, "domain", path)) {
            // Stored in normalised form, so that "Example.com." and "example.com" are one entry.
            const std::string name = normalDomain(domain.value);
            if (name.empty())
                fail(domain.path, "not a host name");
            domains.push_back(name);
        }
        const std::string outbound = requiredText(rule, "outbound", path);
        const bool toTunnel = outbound == plan_.endpointTag;
        if (!toTunnel && std::find(directTags_.begin(), directTags_.end(), outbound) == directTags_.end())
            fail(member(path, "outbound"), "names neither the endpoint nor a direct outbound");
        // Says whether the rule picks destinations. A rule without any covers all traffic,
        // provided it names the inbound.
        const bool targeted = !cidrs.empty() || !domains.empty();
        if (!targeted && inbounds.empty())
            fail(path, "a rule needs a condition");

        // Placed after the checks above, so even an unreachable rule must be well formed and name
        // a known outbound. It is then left out of the plan, since its direct destinations would
        // otherwise bypass a tunnel rule that wins.
        if (!catchAll.empty()) {
            plan_.notes.push_back(path + " is never reached: " + catchAll + " sends all traffic to the tunnel");
            return;
        }
        if (toTunnel) {
            if (targeted) {
                // Keeps the first such rule, which is the one named in the error for a later
                // direct rule.
                if (tunnelRule.empty())
                    tunnelRule = path;
            } else {
                catchAll = path;
            }
            return;
        }
        // Such a rule names just the inbound and would take everything past the tunnel.
        if (!targeted)
            fail(member(path, "outbound"), "sending all traffic outside the tunnel is not supported");
        // The first matching rule wins; with a tunnel rule before it, part of
        // this rule's traffic would belong to the tunnel, which a flat list of
        // direct destinations cannot express.
        if (!tunnelRule.empty())
            fail(path, "a direct rule after the tunnel rule " + tunnelRule + " is not supported");
        // Different rules may repeat a destination; it is stored once, at its first position.
        for (const std::string &cidr : cidrs)
            if (std::find(plan_.directCidrs.begin(), plan_.directCidrs.end(), cidr) == plan_.directCidrs.end())
                plan_.directCidrs.push_back(cidr);
        for (const std::string &domain : domains)
            if (std::find(plan_.directDomains.begin(), plan_.directDomains.end(), domain) == plan_.directDomains.end())
                plan_.directDomains.push_back(domain);
    }

    void readExperimental(const Json &experimental)
    {
        requireObject(experimental, "experimental");
        onlyMembers(experimental, "experimental", {"clash_api"});
        // The value of clash_api is not looked at, not even its type.
        if (find(experimental, "clash_api"))
            plan_.notes.push_back("experimental.clash_api is accepted but not served by this core");
    }

    TunnelPlan plan_;
    // The tun inbound's addresses; empty in proxy mode or when none are given.
    std::vector<std::string> tunAddresses_;
    std::optional<long long> tunMtu_;
    // Tags of the direct outbounds read so far, used to refuse duplicates and to resolve rule
    // targets.
    std::vector<std::string> directTags_;
};

} // namespace

// Lowers ASCII letters and drops one final dot, then checks the labels: "Example.COM." gives
// "example.com". An empty result is the failure signal, so callers must test for it. No conversion
// of international names takes place; a non-ASCII byte makes the name invalid.
std::string normalDomain(std::string_view text)
{
    std::string name;
    name.reserve(text.size());
    for (char c : text)
        name.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    // Just one dot is removed: "a.." becomes "a.", whose empty last label is refused below.
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty() || name.size() > 253)
        return {};
    std::size_t label = 0;
    // Runs one step past the last character, so that the end of the text closes the final label
    // just as a dot closes the others. A label must have 1 to 63 characters.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            if (label == 0 || label > 63)
                return {};
            label = 0;
            continue;
        }
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return {};
        ++label;
    }
    return name;
}

// Accepts exactly one spelling per key: no line breaks, no missing padding, no URL-safe alphabet.
bool isWireGuardKey(std::string_view text)
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 32 bytes are 43 characters and one "=": the last character carries only
    // four bits, so its low two must be zero.
    if (text.size() != 44 || text[43] != '=')
        return false;
    for (std::size_t i = 0; i < 43; ++i) {
        const auto pos = alphabet.find(text[i]);
        if (pos == std::string_view::npos)
            return false;
        // 'A' (0) and 'E' (4) may stand last, 'B' (1) may not, as its low bits would be lost in
        // decoding.
        if (i == 42 && pos % 4 != 0)
            return false;
    }
    return true;
}

// Exactly one of plan and error is set on return.
ConfigReading readConfig(std::string_view text)
{
    ConfigReading reading;
    // With exceptions turned off, a syntax error yields a discarded value instead of a throw; it
    // has to be tested before the Reader sees it.
    Json root = Json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded()) {
        reading.error = "configuration: not valid JSON";
        return reading;
    }
    try {
        // A fresh Reader for each call, so nothing carries over between configurations. If it
        // throws, the plan stays empty and its partly filled contents are lost with the Reader.
        reading.plan = Reader().read(root);
    } catch (const Invalid &invalid) {
        reading.error = invalid.path + ": " + invalid.why;
    }
    return reading;
}

} // namespace tunnel::core

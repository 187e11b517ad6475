// The production tunnel core's configuration reader: the sing-box JSON that
// "connect" receives, turned into a plan or refused with the member at fault.
// Also the texts the reader builds on (host names, WireGuard keys, prefixes).

#include "FuzzSupport.h"

#include "ConfigReader.h"
#include "sys/Cidr.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sys/socket.h>
#include <vector>

using namespace tunnel::core;
using namespace fuzzsupport;
using Json = nlohmann::ordered_json;

namespace {

// The match is exact and case-sensitive, and applies at any depth because collectTexts asks it for
// each object member. A key under any other name counts as ordinary text.
bool isSecretMember(const std::string &key)
{
    return key == "private_key" || key == "pre_shared_key";
}

// Secret texts, and every other text and member name of the configuration.
void collectTexts(const Json &value, std::vector<std::string> &secrets, std::vector<std::string> &others)
{
    // Numbers, booleans and null match no branch and add nothing.
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            others.push_back(it.key());
            // Only a string value counts as a secret. A secret member holding something else is
            // walked like ordinary data, so {"private_key": ["abc"]} puts "abc" among the others.
            if (isSecretMember(it.key()) && it->is_string())
                secrets.push_back(it->get<std::string>());
            else
                collectTexts(*it, secrets, others);
        }
    } else if (value.is_array()) {
        for (const Json &item : value)
            collectTexts(item, secrets, others);
    } else if (value.is_string()) {
        others.push_back(value.get<std::string>());
    }
}

bool mentions(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

// A key never shows in what the core logs (the error, the plan's notes),
// unless the same text also stands somewhere that is no secret.
void checkNoKeyShown(const Json &root, const ConfigReading &reading)
{
    std::vector<std::string> secrets, others;
    collectTexts(root, secrets, others);
    for (const std::string &secret : secrets) {
        // A short text can turn up in a message by chance, and an empty one is found in every
        // string, so only secrets of 8 bytes or more are checked.
        if (secret.size() < 8)
            continue;
        // This looks for a substring, not an equal text: if a tag "x-abcdefgh" contains the key
        // "abcdefgh", a message quoting the tag would rightly show the key too.
        if (std::any_of(others.begin(), others.end(), [&](const std::string &o) { return mentions(o, secret); }))
            continue;
        fuzzExpect(!mentions(reading.error, secret), "the error never holds a key", reading.error);
        if (reading.plan)
            for (const std::string &note : reading.plan->notes)
                fuzzExpect(!mentions(note, secret), "the notes never hold a key", note);
    }
}

void checkPrefix(const std::string &text)
{
    const auto cidr = tunnel::sys::Cidr::parse(text);
    if (!cidr)
        return;
    fuzzExpect(cidr->prefix >= 0 && cidr->prefix <= cidr->address.bits(), "prefix length within the family", text);
    const auto again = tunnel::sys::Cidr::parse(cidr->text());
    fuzzExpect(again && *again == *cidr, "a prefix reads back from its text", text + " -> " + cidr->text());
    const auto network = cidr->network();
    fuzzExpect(network.contains(cidr->address) && cidr->contains(network.address), "a prefix holds its network", text);
}

// Reads the plan's texts back through the same helpers that the entry point also tries on raw
// input, so a plan must hold values those helpers accept.
void checkPlan(const TunnelPlan &plan)
{
    fuzzExpect(isWireGuardKey(plan.privateKey), "the plan's private key is a key");
    fuzzExpect(!plan.addresses.empty() && !plan.peers.empty(), "a plan has addresses and peers");
    // Both ends are allowed: 576 and 65535 pass, 575 and 65536 fail.
    fuzzExpect(plan.mtu >= 576 && plan.mtu <= 65535, "the MTU is usable", std::to_string(plan.mtu));
    if (plan.mode == TunnelPlan::Mode::Proxy) {
        fuzzExpect(plan.listenPort != 0, "the proxy has a port");
        const auto listen = tunnel::sys::IpAddress::parse(plan.listen);
        fuzzExpect(listen.has_value(), "the proxy listens on an address", plan.listen);
        fuzzExpect(listen->family == AF_INET ? listen->bytes[0] == 127 : listen->text() == "::1",
                   "the proxy listens on loopback only", plan.listen);
    }
    for (const PeerPlan &peer : plan.peers) {
        fuzzExpect(isWireGuardKey(peer.publicKey), "a peer's key is a key");
        // Empty means the peer has no pre-shared key; the public key above has no such way out.
        fuzzExpect(peer.preSharedKey.empty() || isWireGuardKey(peer.preSharedKey), "a pre-shared key is a key");
        fuzzExpect(peer.port != 0 && !peer.allowedIps.empty(), "a peer has a port and allowed IPs");
        fuzzExpect(tunnel::sys::IpAddress::parse(peer.host) || !normalDomain(peer.host).empty(),
                   "a peer's host is an address or a host name", peer.host);
        for (const std::string &net : peer.allowedIps) {
            const auto cidr = tunnel::sys::Cidr::parse(net);
            fuzzExpect(cidr && cidr->network() == *cidr, "allowed IPs are networks", net);
        }
    }
    for (const std::string &net : plan.directCidrs) {
        const auto cidr = tunnel::sys::Cidr::parse(net);
        fuzzExpect(cidr && cidr->network() == *cidr, "direct prefixes are networks", net);
    }
    for (const std::string &domain : plan.directDomains)
        fuzzExpect(normalDomain(domain) == domain, "direct domains are normalised", domain);
    for (const std::string &server : plan.dns)
        fuzzExpect(tunnel::sys::IpAddress::parse(server).has_value(), "DNS servers are addresses", server);
}

} // namespace

// Uses each input twice: as a whole configuration, then as one bare host name, key and prefix, so
// the small parsers are reached without valid JSON around them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text = bytesOf(data, size);

    const ConfigReading reading = readConfig(text);
    // The two sides differ only when exactly one of plan and error is present; a plan with an
    // error fails, and so does neither.
    fuzzExpect(reading.plan.has_value() != !reading.error.empty(), "either a plan or an error", reading.error);
    if (reading.plan)
        checkPlan(*reading.plan);
    // With exceptions turned off, malformed JSON gives a discarded value instead of throwing. The
    // key check then runs for refused configurations too, as long as they are JSON.
    const Json root = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!root.is_discarded())
        checkNoKeyShown(root, reading);

    // The same text as one host name, key and prefix.
    const std::string domain = normalDomain(text);
    // An empty result means the text is no host name; skipping it also keeps back() defined.
    if (!domain.empty()) {
        fuzzExpect(domain.size() <= 253 && domain.back() != '.', "a host name fits DNS", domain);
        fuzzExpect(normalDomain(domain) == domain, "normalising twice changes nothing", domain);
    }
    // A WireGuard key is 32 bytes, which base64 writes as 11 groups of 4 characters, padding
    // included. The reverse is not claimed: 44 characters need not be a key.
    if (isWireGuardKey(text))
        fuzzExpect(text.size() == 44, "a key is 44 characters");
    checkPrefix(std::string(text));
    return 0;
}

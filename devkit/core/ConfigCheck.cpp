/*
 * Turns the text of a tunnel configuration into a plan, or into a reason why it cannot run.
 * checkConfig() parses the text, walks the inbounds and settles on the first usable "mixed" one,
 * falling back to the first "tun". loopbackAddress() vets the listen address, and findPeer() then
 * adds the WireGuard peer if there is a suitable one. Wrong types and missing fields are tested
 * before each read, so bad input ends in a result and not in a JSON exception.
 */
#include "ConfigCheck.h"

#include "KeyTag.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <nlohmann/json.hpp>

namespace devcore {
namespace {

using nlohmann::json;

// Returns the numeric address to bind, or "" when the text is not a loopback address.
std::string loopbackAddress(const std::string& listen)
{
    if (listen == "localhost")
        return "127.0.0.1";
    in_addr v4{};
    if (inet_pton(AF_INET, listen.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127 ? listen : std::string();
    in6_addr v6{};
    if (inet_pton(AF_INET6, listen.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) ? listen : std::string();
    // Empty text and other host names end here; no name lookup is made.
    return {};
}

std::string tagOf(const json& inbound)
{
    auto it = inbound.find("tag");
    return it != inbound.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The peer to greet: the first WireGuard endpoint's first peer, on IPv4 loopback only.
void findPeer(const json& config, TunnelPlan& plan)
{
    // A missing or unsuitable peer is no error. Each early return leaves the peer fields at their
    // defaults, and peerPort 0 makes the driver skip its greeting. The three fields are set
    // together at the end, never in part.
    auto endpoints = config.find("endpoints");
    if (endpoints == config.end() || !endpoints->is_array() || endpoints->empty() || !(*endpoints)[0].is_object())
        return;
    const json& endpoint = (*endpoints)[0];
    auto key = endpoint.find("private_key");
    auto peers = endpoint.find("peers");
    if (key == endpoint.end() || !key->is_string() || key->get<std::string>().empty() || peers == endpoint.end()
        || !peers->is_array() || peers->empty() || !(*peers)[0].is_object())
        return;
    const json& peer = (*peers)[0];
    auto address = peer.find("address");
    auto port = peer.find("port");
    if (address == peer.end() || !address->is_string() || port == peer.end() || !port->is_number_integer()
        || port->get<long long>() < 1 || port->get<long long>() > 65535)
        return;
    in_addr v4{};
    const std::string text = address->get<std::string>();
    if (inet_pton(AF_INET, text.c_str(), &v4) != 1 || (ntohl(v4.s_addr) >> 24) != 127)
        return;
    plan.peerAddress = text;
    plan.peerPort = static_cast<std::uint16_t>(port->get<long long>());
    // The plan carries only the tag derived from the key, not the key itself.
    plan.keyTag = devkit::keyTag(key->get<std::string>());
}

} // namespace

ConfigCheckResult checkConfig(std::string_view configText)
{
    ConfigCheckResult result;
    // The last argument turns parse exceptions off; bad text gives a discarded value instead.
    json config = json::parse(configText.begin(), configText.end(), nullptr, false);
    if (config.is_discarded()) {
        result.reason = "configuration is not valid JSON";
        return result;
    }
    if (!config.is_object()) {
        result.reason = "configuration is not a JSON object";
        return result;
    }
    auto inbounds = config.find("inbounds");
    if (inbounds == config.end() || !inbounds->is_array() || inbounds->empty()) {
        result.reason = "configuration has no inbounds";
        return result;
    }

    // Holds the reason for the last "mixed" inbound that was refused. It is reported only if
    // nothing else can run.
    std::string unusable;
    const json* tun = nullptr;
    for (const json& inbound : *inbounds) {
        if (!inbound.is_object())
            continue;
        auto type = inbound.find("type");
        if (type == inbound.end() || !type->is_string())
            continue;
        if (*type == "tun") {
            // Only remembered, since a usable "mixed" inbound may still follow. The pointer goes
            // into config, which stays alive and unchanged until the return.
            if (!tun)
                tun = &inbound;
            continue;
        }
        if (*type != "mixed")
            continue;

        const std::string tag = tagOf(inbound);
        auto port = inbound.find("listen_port");
        // The type check refuses "8080" as text and 8080.0. The range is tested as long long,
        // because 65537 cast to 16 bits first would become 1.
        if (port == inbound.end() || !port->is_number_integer()
            || port->get<long long>() < 1 || port->get<long long>() > 65535) {
            unusable = "mixed inbound \"" + tag + "\" has no valid \"listen_port\"";
            continue;
        }
        std::string listen = "127.0.0.1";
        if (auto l = inbound.find("listen"); l != inbound.end()) {
            if (!l->is_string()) {
                unusable = "mixed inbound \"" + tag + "\" has a \"listen\" that is not text";
                continue;
            }
            listen = loopbackAddress(l->get<std::string>());
            if (listen.empty()) {
                unusable = "mixed inbound \"" + tag + "\" listens on \"" + l->get<std::string>()
                    + "\"; only loopback addresses are served";
                continue;
            }
        }
        result.ok = true;
        result.plan.mode = TunnelPlan::Mode::Proxy;
        result.plan.tag = tag;
        result.plan.listen = listen;
        result.plan.port = static_cast<std::uint16_t>(port->get<long long>());
        findPeer(config, result.plan);
        return result;
    }

    // Also reached when a "mixed" inbound was refused; its reason is then dropped.
    if (tun) {
        result.ok = true;
        result.plan.mode = TunnelPlan::Mode::Tun;
        result.plan.tag = tagOf(*tun);
        findPeer(config, result.plan);
        return result;
    }
    result.reason = unusable.empty() ? "no inbound of type \"tun\" or \"mixed\"" : unusable;
    return result;
}

} // namespace devcore

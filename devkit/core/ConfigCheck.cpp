#include "ConfigCheck.h"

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
    return {};
}

std::string tagOf(const json& inbound)
{
    auto it = inbound.find("tag");
    return it != inbound.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

ConfigCheckResult checkConfig(std::string_view configText)
{
    ConfigCheckResult result;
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

    std::string unusable;
    const json* tun = nullptr;
    for (const json& inbound : *inbounds) {
        if (!inbound.is_object())
            continue;
        auto type = inbound.find("type");
        if (type == inbound.end() || !type->is_string())
            continue;
        if (*type == "tun") {
            if (!tun)
                tun = &inbound;
            continue;
        }
        if (*type != "mixed")
            continue;

        const std::string tag = tagOf(inbound);
        auto port = inbound.find("listen_port");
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
        return result;
    }

    if (tun) {
        result.ok = true;
        result.plan.mode = TunnelPlan::Mode::Tun;
        result.plan.tag = tagOf(*tun);
        return result;
    }
    result.reason = unusable.empty() ? "no inbound of type \"tun\" or \"mixed\"" : unusable;
    return result;
}

} // namespace devcore

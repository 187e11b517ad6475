/*
 * Builds the JSON configurations that the tests feed to the core. A BackendLine holds the values
 * that vary between tests, and backendConfig places them in a fixed layout of inbound, endpoint,
 * outbound and route rules. toSystemProxyMode takes such a configuration and returns the converted
 * one. Tests patch the results by position, so the order of the array entries matters as much as
 * their content.
 */
#pragma once
// Tunnel configurations as the core receives them: the backend's, built the
// way devkit/backend's configuration endpoint builds it, and the client's
// conversion of it to system-proxy mode.

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <string>

namespace tunneltest {

// A syntactically valid WireGuard key made of 32 equal bytes.
inline std::string wgKey(char fill)
{
    // 32 bytes become 44 Base64 characters, the last of them one "=" of padding.
    return QByteArray(32, fill).toBase64().toStdString();
}

// The defaults form a complete configuration that the reader accepts. Tests override single
// members, such as the port or the lists of direct destinations.
struct BackendLine {
    std::string tunIp = "10.100.0.2";
    std::string serverIp = "127.0.0.1";
    int wgPort = 51820;
    std::string privateKey = wgKey('\x11');
    std::string publicKey = wgKey('\x22');
    std::vector<std::string> directCidrs = {"192.0.2.7/32"};
    std::vector<std::string> directDomains = {"line.example"};
    int shellPort = 52899;
};

inline nlohmann::ordered_json backendConfig(const BackendLine &line = {})
{
    using Json = nlohmann::ordered_json;
    Json config;
    config["log"] = {{"level", "info"}, {"timestamp", true}};
    config["inbounds"] = Json::array({Json{{"type", "tun"},
                                           {"tag", "tun-inbound"},
                                           {"interface_name", "corvanet0"},
                                           {"address", Json::array({line.tunIp + "/32"})},
                                           {"mtu", 1420},
                                           {"auto_route", true},
                                           {"strict_route", true},
                                           {"stack", "system"}}});
    Json peer = {{"address", line.serverIp},
                 {"port", line.wgPort},
                 {"public_key", line.publicKey},
                 {"allowed_ips", Json::array({"0.0.0.0/0", "::/0"})},
                 {"persistent_keepalive_interval", 25}};
    config["endpoints"] = Json::array({Json{{"type", "wireguard"},
                                            {"tag", "wg-ep"},
                                            {"system", false},
                                            {"mtu", 1420},
                                            {"address", Json::array({line.tunIp + "/32"})},
                                            {"private_key", line.privateKey},
                                            {"peers", Json::array({peer})}}});
    config["outbounds"] = Json::array({Json{{"type", "direct"}, {"tag", "direct"}}});
    Json rules = Json::array();
    // The direct rule has to stand before the catch-all below, since rules are tried in order.
    // With both lists empty it is left out, because a rule without any condition is refused by the
    // reader. By default the direct rule is route.rules[0] and the tunnel rule route.rules[1].
    if (!line.directCidrs.empty() || !line.directDomains.empty()) {
        Json direct;
        if (!line.directCidrs.empty())
            direct["ip_cidr"] = line.directCidrs;
        if (!line.directDomains.empty())
            direct["domain"] = line.directDomains;
        direct["outbound"] = "direct";
        rules.push_back(direct);
    }
    rules.push_back({{"inbound", Json::array({"tun-inbound"})}, {"outbound", "wg-ep"}});
    config["route"] = {{"rules", rules}, {"final", "wg-ep"}, {"auto_detect_interface", true}};
    config["experimental"] = {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(line.shellPort)}}}};
    return config;
}

// What the client does in system-proxy mode: the TUN inbound gives way to a
// mixed inbound on 127.0.0.1, and rules name the mixed inbound instead.
inline nlohmann::ordered_json toSystemProxyMode(nlohmann::ordered_json config, int port)
{
    using Json = nlohmann::ordered_json;
    Json inbounds = Json::array();
    // `config` is a copy, so the caller's configuration stays as it was. Only an inbound with both
    // this type and this tag is dropped; others keep their order ahead of the mixed one. The
    // backend's single TUN inbound leaves the mixed inbound at index 0.
    for (const Json &inbound : config["inbounds"])
        if (!(inbound.value("type", "") == "tun" && inbound.value("tag", "") == "tun-inbound"))
            inbounds.push_back(inbound);
    inbounds.push_back(Json{{"type", "mixed"},
                            {"tag", "mixed-inbound"},
                            {"listen", "127.0.0.1"},
                            {"listen_port", port},
                            {"set_system_proxy", true}});
    config["inbounds"] = inbounds;
    for (Json &rule : config["route"]["rules"]) {
        // Rules without an inbound condition, such as the direct one, hold in both modes and stay
        // unchanged.
        if (!rule.contains("inbound"))
            continue;
        // The condition may be a list of tags or a single text, and both forms are renamed.
        if (rule["inbound"].is_array()) {
            for (Json &tag : rule["inbound"])
                if (tag == "tun-inbound")
                    tag = "mixed-inbound";
        } else if (rule["inbound"] == "tun-inbound") {
            rule["inbound"] = "mixed-inbound";
        }
    }
    return config;
}

} // namespace tunneltest

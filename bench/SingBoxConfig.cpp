/*
 * Builds a synthetic sing-box configuration as compact JSON, at least as long as asked. A seeded
 * random source supplies host names, addresses and keys; a fixed skeleton is laid down first, then
 * batches of exits with matching DNS and route rules are appended until the serialized text is
 * long enough. All draws come from one generator in sequence, so adding, removing or moving a draw
 * changes every value after it.
 */
#include "SingBoxConfig.h"

#include <nlohmann/json.hpp>

#include <random>

namespace corvanet::bench {
namespace {

using Json = nlohmann::ordered_json;

class Maker {
public:
    explicit Maker(unsigned seed) : m_random(seed) {}

    // Both ends are inclusive, and low must not exceed high. Callers indexing a table pass its
    // last index, so the bounds must change with the table.
    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    std::string word()
    {
        static const char *const syllables[] = {"ka", "lo", "mi", "ne", "ra", "tu", "vo", "shi", "zen", "dar",
                                                "bel", "qin", "hua", "yun", "tek", "net", "pro", "cor", "data", "web"};
        std::string w;
        // The length is drawn once, in the initializer, giving two to four syllables.
        for (int i = number(2, 4); i > 0; --i)
            w += syllables[number(0, 19)];
        return w;
    }

    std::string domain()
    {
        static const char *const tops[] = {"com", "net", "org", "cn", "io", "de", "co.jp", "example"};
        return word() + "." + tops[number(0, 7)];
    }

    // The first octet stops at 223, below the multicast range, and the last avoids 0 and 255.
    std::string ipv4() { return std::to_string(number(1, 223)) + "." + std::to_string(number(0, 255)) + "." +
                                std::to_string(number(0, 255)) + "." + std::to_string(number(1, 254)); }
    std::string cidr() { return ipv4() + "/" + std::to_string(number(8, 32)); }

    // 43 random characters plus the padding sign make 44, the length of 32 bytes in base64. Index
    // 63 is the last character; 64 would be the string's terminating null.
    std::string key()
    {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string k;
        for (int i = 0; i < 43; ++i)
            k += alphabet[number(0, 63)];
        return k + "=";
    }

    // Calls the given member function once per entry, so each entry advances the shared generator.
    // Repeated values are not filtered out.
    Json list(int count, std::string (Maker::*item)())
    {
        Json out = Json::array();
        for (int i = 0; i < count; ++i)
            out.push_back((this->*item)());
        return out;
    }

private:
    std::mt19937 m_random;
};

// Picks one of three proxy kinds at random. The caller's tag is stored unchanged, because route
// rules select the exit by it.
Json exitOutbound(Maker &m, const std::string &tag)
{
    switch (m.number(0, 2)) {
    case 0:
        return Json{{"type", "socks"}, {"tag", tag}, {"server", m.ipv4()}, {"server_port", m.number(1024, 65535)},
                    {"version", "5"}, {"username", m.word()}, {"password", m.key()}, {"udp_over_tcp", false}};
    case 1:
        return Json{{"type", "http"}, {"tag", tag}, {"server", m.domain()}, {"server_port", 443},
                    {"username", m.word()}, {"password", m.key()},
                    {"tls", {{"enabled", true}, {"server_name", m.domain()}}}};
    default:
        return Json{{"type", "shadowsocks"}, {"tag", tag}, {"server", m.ipv4()}, {"server_port", m.number(1024, 65535)},
                    {"method", "2022-blake3-aes-128-gcm"}, {"password", m.key()}, {"multiplex", {{"enabled", false}}}};
    }
}

} // namespace

std::string makeSingBoxConfig(std::size_t bytes, unsigned seed)
{
    Maker m(seed);
    Json config;
    // A braced list whose elements are all pairs starting with a string becomes a JSON object;
    // real lists are spelled Json::array to avoid that reading.
    config["log"] = {{"level", "info"}, {"timestamp", true}};
    config["dns"] = {{"servers", Json::array({Json{{"tag", "dns-remote"}, {"address", "tls://1.1.1.1"}, {"detour", "wg-ep"}},
                                              Json{{"tag", "dns-local"}, {"address", "223.5.5.5"}, {"detour", "direct"}}})},
                     {"rules", Json::array()},
                     {"final", "dns-remote"},
                     {"strategy", "ipv4_only"}};
    config["inbounds"] = Json::array({Json{{"type", "tun"},
                                           {"tag", "tun-inbound"},
                                           {"interface_name", "corvanet0"},
                                           {"address", Json::array({"172.19.0.2/32"})},
                                           {"mtu", 1420},
                                           {"auto_route", true},
                                           {"strict_route", true},
                                           {"stack", "system"}}});
    // The tag is repeated as the remote DNS server's detour and as the route's final target, so
    // the three must change together.
    config["endpoints"] = Json::array({Json{{"type", "wireguard"},
                                            {"tag", "wg-ep"},
                                            {"system", false},
                                            {"mtu", 1420},
                                            {"address", Json::array({"172.19.0.2/32"})},
                                            {"private_key", m.key()},
                                            {"peers", Json::array({Json{{"address", m.ipv4()},
                                                                        {"port", 51820},
                                                                        {"public_key", m.key()},
                                                                        {"allowed_ips", Json::array({"0.0.0.0/0", "::/0"})},
                                                                        {"persistent_keepalive_interval", 25}}})}}});
    config["outbounds"] = Json::array({Json{{"type", "direct"}, {"tag", "direct"}}, Json{{"type", "block"}, {"tag", "block"}}});
    Json rules = Json::array({Json{{"inbound", Json::array({"tun-inbound"})}, {"action", "sniff"}},
                              Json{{"protocol", "dns"}, {"action", "hijack-dns"}},
                              Json{{"ip_cidr", m.list(24, &Maker::cidr)}, {"domain", m.list(12, &Maker::domain)},
                                   {"outbound", "direct"}}});
    // The empty rules array reserves the key's place; the loop fills it from the local list.
    config["route"] = {{"rules", Json::array()}, {"final", "wg-ep"}, {"auto_detect_interface", true}};
    config["experimental"] = {{"clash_api", {{"external_controller", "127.0.0.1:9090"}}}};

    // Grown in batches; the text is measured once per batch.
    Json &outbounds = config["outbounds"];
    // These references point into the ordered object's contiguous storage. Adding a new key to
    // config or its dns object from here on could reallocate it and leave them dangling; the loop
    // only assigns to existing keys.
    Json &dnsRules = config["dns"]["rules"];
    int exits = 0;
    std::string text;
    for (;;) {
        config["route"]["rules"] = rules;
        text = config.dump();
        // Checked before growing, so a small request returns the bare skeleton, and a larger one
        // overshoots by less than one batch.
        if (text.size() >= bytes)
            return text;
        for (int batch = 0; batch < 20; ++batch) {
            const std::string tag = "exit-" + std::to_string(++exits);
            outbounds.push_back(exitOutbound(m, tag));
            dnsRules.push_back(Json{{"domain_suffix", m.list(m.number(3, 12), &Maker::domain)}, {"server", "dns-local"}});
            rules.push_back(Json{{"domain_suffix", m.list(m.number(5, 40), &Maker::domain)}, {"outbound", tag}});
            rules.push_back(Json{{"ip_cidr", m.list(m.number(5, 30), &Maker::cidr)}, {"outbound", "direct"}});
            // Every third exit also gets a rule bound to the TUN inbound, alternating the two
            // spellings: exit 3 writes a plain string, exit 6 a one-element array.
            if (exits % 3 == 0)
                rules.push_back(Json{{"inbound", exits % 2 ? Json("tun-inbound") : Json::array({"tun-inbound"})},
                                     {"network", "udp"},
                                     {"port", Json::array({m.number(1, 65535), m.number(1, 65535)})},
                                     {"outbound", tag}});
        }
    }
}

} // namespace corvanet::bench

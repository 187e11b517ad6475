#pragma once
// Shared by the system-layer and helper tests: who may run the root cases,
// key pairs, interface names no other test process uses, and a wireguard-go
// peer whose UDP socket lives in one namespace and its interface in another.

#include "sys/Cidr.h"
#include "sys/Keys.h"
#include "sys/Netlink.h"
#include "sys/Netns.h"
#include "sys/Uapi.h"
#include "sys/WireguardGo.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace tunnel::testkit {

inline bool runningAsRoot()
{
    return ::geteuid() == 0;
}

inline bool wireguardGoInstalled()
{
    return ::access(sys::kWireguardGoBinary, X_OK) == 0;
}

struct KeyPair {
    std::string privateKey; // base64
    std::string publicKey; // base64
};

inline KeyPair makeKeyPair()
{
    KeyPair pair;
    EVP_PKEY *pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    if (!pkey)
        return pair;
    sys::Key priv{};
    sys::Key pub{};
    std::size_t len = priv.size();
    if (EVP_PKEY_get_raw_private_key(pkey, priv.data(), &len) == 1 && len == priv.size()) {
        len = pub.size();
        if (EVP_PKEY_get_raw_public_key(pkey, pub.data(), &len) == 1 && len == pub.size()) {
            pair.privateKey = sys::keyToBase64(priv);
            pair.publicKey = sys::keyToBase64(pub);
        }
    }
    EVP_PKEY_free(pkey);
    return pair;
}

// "<prefix><pid><n>", at most 15 characters: engine sockets share one folder
// across namespaces, so names must differ between concurrent test programs.
inline std::string uniqueIfname(const char *prefix)
{
    static std::atomic<int> counter{0};
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%s%d%c", prefix, int(::getpid() % 1000000), 'a' + counter++ % 26);
    std::string name(buf);
    return name.substr(0, 15);
}

// A wireguard-go peer: the process (and so its UDP socket) in `udpNs`, its
// interface moved into `tunNs` with `address` and routes for `routes`.
class EnginePeer {
public:
    std::string start(const sys::Netns &udpNs, const sys::Netns &tunNs, const std::string &ifname,
                      const KeyPair &own, std::uint16_t listenPort, const std::string &peerPublicKey,
                      const std::vector<std::string> &peerAllowedIps, const std::string &address,
                      const std::vector<std::string> &routes)
    {
        ifname_ = ifname;
        sys::WireguardGoOptions options;
        options.netnsFd = udpNs.fd();
        options.onLine = [this](const std::string &line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
        if (auto e = engine_.start(ifname, options); !e.empty())
            return "peer engine: " + e;
        std::string body = "private_key=" + sys::keyToHex(*sys::keyFromBase64(own.privateKey)) +
                           "\nlisten_port=" + std::to_string(listenPort) + "\nreplace_peers=true\n";
        if (!peerPublicKey.empty()) {
            body += "public_key=" + sys::keyToHex(*sys::keyFromBase64(peerPublicKey)) + "\nreplace_allowed_ips=true\n";
            for (const auto &ip : peerAllowedIps)
                body += "allowed_ip=" + ip + "\n";
        }
        if (auto e = sys::Uapi().set(ifname, body); !e.empty())
            return "peer uapi: " + e;
        sys::Netlink host;
        int index = 0;
        if (auto e = host.open(udpNs.fd()); !e.empty())
            return e;
        if (auto e = host.linkIndex(ifname, index); !e.empty())
            return e;
        if (tunNs.fd() != udpNs.fd()) {
            if (auto e = host.moveLinkToNamespace(index, tunNs.fd()); !e.empty())
                return e;
        }
        sys::Netlink inside;
        if (auto e = inside.open(tunNs.fd()); !e.empty())
            return e;
        if (auto e = inside.linkIndex(ifname, index); !e.empty())
            return e;
        if (auto e = inside.addAddress(index, *sys::Cidr::parse(address)); !e.empty())
            return e;
        if (auto e = inside.setLinkUp(index); !e.empty())
            return e;
        for (const auto &r : routes) {
            if (auto e = inside.addRoute(*sys::Cidr::parse(r), index, sys::kMainTable); !e.empty())
                return e;
        }
        return {};
    }

    sys::WireguardGo &engine() { return engine_; }
    const std::string &ifname() const { return ifname_; }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::string ifname_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    // Last: stopped (and its reader joined) before the lines it writes go.
    sys::WireguardGo engine_;
};

} // namespace tunnel::testkit

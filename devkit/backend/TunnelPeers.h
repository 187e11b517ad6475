#pragma once
// Real WireGuard server peers for the lines, so that a client with the
// production tunnel core moves real packets. Each line gets wireguard-go
// listening on loopback (its UDP socket stays in the devserver's namespace)
// with its interface moved into a private network namespace, where a page is
// served on the line's tunnel address only. Needs root; nothing here is used
// when the devserver runs without it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devserver {

class TunnelPeers {
public:
    struct Line {
        std::string sn;
        int wantedUdpPort = 0;      // the seed's port; another one when taken
        std::string privateKey;     // the line's server key, base64
    };

    TunnelPeers();
    ~TunnelPeers();
    TunnelPeers(const TunnelPeers &) = delete;
    TunnelPeers &operator=(const TunnelPeers &) = delete;

    // Why real peers cannot run on this machine, or "" when they can (root,
    // wireguard-go installed, namespaces allowed).
    static std::string unavailableReason(const std::string &wireguardGo);

    // Starts one peer per line. "" on success, otherwise why not; on failure
    // nothing is left running.
    std::string start(const std::vector<Line> &lines, const std::string &wireguardGo);
    void stop();
    bool running() const { return !m_peers.empty(); }

    int udpPort(std::size_t line) const;
    // The line's tunnel network (the client's allowed IPs), its page's address.
    static std::string network(std::size_t line);
    static std::string pageUrl(std::size_t line);

    // Lets the client with this public key in, with its tunnel address; and
    // forgets it again. "" on success.
    std::string addClient(std::size_t line, const std::string &publicKey, const std::string &clientIp);
    std::string removeClient(std::size_t line, const std::string &publicKey);

private:
    struct Peer;
    std::vector<std::unique_ptr<Peer>> m_peers;
    std::mutex m_mutex;
};

} // namespace devserver

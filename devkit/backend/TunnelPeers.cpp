/*
 * Runs a real WireGuard peer for each line, so that a client's tunnel has something to connect to.
 * start() gives each line a wireguard-go engine, moves its interface into a namespace of its own
 * and serves a page there from a thread. The UDP socket stays outside, so clients reach the engine
 * over loopback and the page only through the tunnel. Clients are then added and removed by public
 * key through the engine's configuration interface. Lines are addressed by their index in the
 * vector given to start(), which also determines their network.
 */
#include "TunnelPeers.h"

#include "Log.h"

#include "sys/Cidr.h"
#include "sys/Fd.h"
#include "sys/Keys.h"
#include "sys/Netlink.h"
#include "sys/Netns.h"
#include "sys/Uapi.h"
#include "sys/WireguardGo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace devserver {

namespace sys = tunnel::sys;

namespace {

// 10.<100 + line>.0.0/16: the clients' addresses are handed out below
// .250, the line's own address is .250.1.
int secondOctet(std::size_t line) { return 100 + int(line % 150); }

std::string interfaceName(std::size_t line)
{
    // Unique per devserver process, at most 15 characters.
    return "cvs" + std::to_string(::getpid() % 1000000) + "-" + std::to_string(line % 100);
}

// A page big enough that one fetch shows in the client's rates.
std::string pageBody(const std::string &sn)
{
    std::string body = "<!doctype html><title>Corvanet tunnel page</title><h1>Corvanet tunnel page</h1>"
                       "<p>Line " + sn + ": this page is served only on the line's tunnel address.</p>\n<!--";
    // The filler sits inside an HTML comment, so the browser loads 262144 extra bytes but shows
    // only the short text.
    body.append(256 * 1024, 'w');
    body += "-->\n";
    return body;
}

} // namespace

// Owns everything that belongs to one line. The thread uses the sockets and this object, so the
// destructor joins it before any member goes away.
struct TunnelPeers::Peer {
    std::size_t line = 0;
    std::string sn;
    std::string ifname;
    int udpPort = 0;
    sys::Netns netns;
    sys::WireguardGo engine;
    sys::UniqueFd pageSocket;
    sys::UniqueFd wake{::eventfd(0, EFD_CLOEXEC)};
    std::thread pageThread;

    ~Peer()
    {
        // Not joinable when start() failed before launching the thread; then there is nothing to
        // wake. The eventfd is never read, so one write keeps it readable until the thread sees
        // it.
        if (pageThread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(wake.get(), &one, sizeof one);
            pageThread.join();
        }
        engine.stop();
    }

    // One request per connection, answered with the page; nothing else is served.
    void servePage()
    {
        const std::string body = pageBody(sn);
        for (;;) {
            pollfd fds[2] = {{pageSocket.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            // Tested before accepting, so a stop wins over a waiting connection. A connection
            // already being served is finished first, and the join waits for that.
            if (fds[1].revents)
                return;
            sys::UniqueFd conn(::accept4(pageSocket.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!conn)
                continue;
            // Connections are handled one at a time, so a silent client would block the page and
            // the shutdown. Each recv or send gives up after two seconds.
            timeval timeout{2, 0};
            ::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            ::setsockopt(conn.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            std::string request;
            char buf[2048];
            // Reads up to the blank line that ends the headers, or until about 16 KB. The request
            // is not interpreted, and the page is sent even if reading broke off.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
                const ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, std::size_t(n));
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            std::size_t sent = 0;
            while (sent < answer.size()) {
                // send may take only part of the answer, hence the loop. MSG_NOSIGNAL turns a
                // closed connection into an error instead of a SIGPIPE that would end the process.
                const ssize_t n = ::send(conn.get(), answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += std::size_t(n);
            }
            ::shutdown(conn.get(), SHUT_WR);
        }
    }
};

TunnelPeers::TunnelPeers() = default;

TunnelPeers::~TunnelPeers() { stop(); }

// Returns an empty string when peers can run, else the first obstacle. The namespace is created
// for real as a test and dropped on return.
std::string TunnelPeers::unavailableReason(const std::string &wireguardGo)
{
    if (::geteuid() != 0)
        return "not running as root (network namespaces and tunnel interfaces need it)";
    if (::access(wireguardGo.c_str(), X_OK) != 0)
        return wireguardGo + " is not installed (scripts/install-deps.sh installs wireguard-go)";
    sys::Netns probe;
    if (const std::string error = sys::Netns::create(probe); !error.empty())
        return "cannot create a network namespace: " + error;
    return {};
}

// All or nothing: an empty string means every line is up, while an error on one line also takes
// down the lines started before it.
std::string TunnelPeers::start(const std::vector<Line> &lines, const std::string &wireguardGo)
{
    std::lock_guard lock(m_mutex);
    const sys::Uapi uapi;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto peer = std::make_unique<Peer>();
        peer->line = i;
        peer->sn = lines[i].sn;
        peer->ifname = interfaceName(i);
        const auto fail = [&](const std::string &what) {
            m_peers.clear();
            return "line " + lines[i].sn + ": " + what;
        };
        if (std::string e = sys::Netns::create(peer->netns); !e.empty())
            return fail("namespace: " + e);

        sys::WireguardGoOptions options;
        options.binary = wireguardGo;
        options.logLevel = "error";
        // Captured by value in onLine, because the engine goes on logging after this loop
        // iteration has ended.
        const std::string source = "tunnel " + lines[i].sn;
        options.onLine = [source](const std::string &text) { log::line(source, text); };
        if (std::string e = peer->engine.start(peer->ifname, options); !e.empty())
            return fail("wireguard-go: " + e);

        const auto key = sys::keyFromBase64(lines[i].privateKey);
        if (!key)
            return fail("the line's key is not a WireGuard key");
        std::string body = "private_key=" + sys::keyToHex(*key) + "\n";
        // The seed's port when free, else one the system picks.
        std::string e = uapi.set(peer->ifname, body + "listen_port=" + std::to_string(lines[i].wantedUdpPort) + "\n");
        if (!e.empty())
            e = uapi.set(peer->ifname, body + "listen_port=0\n");
        if (!e.empty())
            return fail("configuration: " + e);
        // Read back because with listen_port=0 only the engine knows which port was picked.
        sys::DeviceStatus status;
        if (std::string g = uapi.get(peer->ifname, status); !g.empty())
            return fail("configuration: " + g);
        peer->udpPort = status.listenPort;

        // The interface moves into the line's namespace; the engine's UDP
        // socket stays here, on the devserver's loopback.
        sys::Netlink host;
        int index = 0;
        if (std::string o = host.open(); !o.empty())
            return fail(o);
        if (std::string x = host.linkIndex(peer->ifname, index); !x.empty())
            return fail(x);
        if (std::string x = host.moveLinkToNamespace(index, peer->netns.fd()); !x.empty())
            return fail(x);
        sys::Netlink inside;
        if (std::string o = inside.open(peer->netns.fd()); !o.empty())
            return fail(o);
        const auto address = sys::Cidr::parse("10." + std::to_string(secondOctet(i)) + ".250.1/16");
        // The index is looked up again because it may differ in the new namespace. A braced list
        // is evaluated left to right, so addAddress and setLinkUp already see the new value; all
        // three run before the first error is reported.
        for (std::string x : {inside.linkIndex(peer->ifname, index), inside.addAddress(index, *address),
                              inside.setLinkUp(index)})
            if (!x.empty())
                return fail(x);

        // The page listens on the tunnel address inside the namespace only.
        if (std::string x = peer->netns.socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0, peer->pageSocket); !x.empty())
            return fail("page socket: " + x);
        const int on = 1;
        ::setsockopt(peer->pageSocket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(80);
        std::memcpy(&sa.sin_addr, address->address.bytes.data(), 4);
        // Works only once the address has been added above; binding to an address the namespace
        // lacks fails.
        if (::bind(peer->pageSocket.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
            ::listen(peer->pageSocket.get(), 16) != 0)
            return fail(std::string("page socket: ") + std::strerror(errno));
        // Moving the unique_ptr into m_peers leaves the Peer where it is, so the thread's pointer
        // stays valid.
        Peer *p = peer.get();
        peer->pageThread = std::thread([p] { p->servePage(); });
        log::line(source, "WireGuard peer on 127.0.0.1:" + std::to_string(peer->udpPort) + ", page " + pageUrl(i));
        m_peers.push_back(std::move(peer));
    }
    return {};
}

void TunnelPeers::stop()
{
    // Clearing runs each Peer's destructor, so this returns after all page threads have ended.
    std::lock_guard lock(m_mutex);
    m_peers.clear();
}

int TunnelPeers::udpPort(std::size_t line) const
{
    return line < m_peers.size() ? m_peers[line]->udpPort : 0;
}

std::string TunnelPeers::network(std::size_t line)
{
    return "10." + std::to_string(secondOctet(line)) + ".0.0/16";
}

std::string TunnelPeers::pageUrl(std::size_t line)
{
    return "http://10." + std::to_string(secondOctet(line)) + ".250.1/";
}

// Lets a client's key use exactly one tunnel address. Because the allowed addresses are replaced,
// adding the same key again with a new address drops the old one.
std::string TunnelPeers::addClient(std::size_t line, const std::string &publicKey, const std::string &clientIp)
{
    std::lock_guard lock(m_mutex);
    if (line >= m_peers.size())
        return "no peer for this line";
    const auto key = sys::keyFromBase64(publicKey);
    if (!key)
        return "not a WireGuard key";
    return sys::Uapi().set(m_peers[line]->ifname, "public_key=" + sys::keyToHex(*key) +
                                                      "\nreplace_allowed_ips=true\nallowed_ip=" + clientIp + "/32\n");
}

std::string TunnelPeers::removeClient(std::size_t line, const std::string &publicKey)
{
    std::lock_guard lock(m_mutex);
    if (line >= m_peers.size())
        return "no peer for this line";
    const auto key = sys::keyFromBase64(publicKey);
    if (!key)
        return "not a WireGuard key";
    return sys::Uapi().set(m_peers[line]->ifname, "public_key=" + sys::keyToHex(*key) + "\nremove=true\n");
}

} // namespace devserver

/*
 * Brings one tunnel up, reports on it and takes it down, in tun mode on the host or in proxy mode
 * inside a private network namespace. up() reserves a name and goes on to upTun() or upProxy(),
 * which start the engine, configure the link and add routes. Changes that need reverting are
 * registered with onUndo(); fail() and the destructor call down(), which runs those steps newest
 * first. Slots, names and the src_valid_mark setting are shared between sessions and handed out by
 * the registry under its mutex.
 */
#include "Session.h"

#include "Resolved.h"
#include "Routing.h"

#include "sys/Uapi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunnel::helper {

namespace {

constexpr const char *kSrcValidMark = "/proc/sys/net/ipv4/conf/all/src_valid_mark";

// Reads a small /proc/sys value in the calling thread's namespace.
bool readSetting(const char *path, std::string &out)
{
    out.clear();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[32];
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    ::close(fd);
    if (n <= 0)
        return false;
    out.assign(buf, std::size_t(n));
    // The kernel ends these values with a newline; untrimmed, they would not compare equal to "0"
    // or "1".
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return true;
}

std::string writeSetting(const char *path, const std::string &value)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string(path) + ": " + std::strerror(errno);
    const ssize_t n = ::write(fd, value.data(), value.size());
    const int err = errno;
    ::close(fd);
    if (n != ssize_t(value.size()))
        return std::string(path) + ": " + std::strerror(err);
    return {};
}

bool sameNamespaceAsProcess()
{
    // resolved knows links by index in the system's namespace; a helper thread
    // moved elsewhere (as in tests) must not hand it indexes from another one.
    struct stat self {};
    struct stat thread {};
    // /proc/self follows the process's main thread and /proc/thread-self the caller; equal inode
    // and device mean one namespace. If either stat fails the answer is false and setDns() leaves
    // DNS alone.
    return ::stat("/proc/self/ns/net", &self) == 0 && ::stat("/proc/thread-self/ns/net", &thread) == 0 &&
           self.st_ino == thread.st_ino && self.st_dev == thread.st_dev;
}

std::string familyWord(int family)
{
    return family == AF_INET6 ? "IPv6" : "IPv4";
}

} // namespace

bool ipv6Enabled()
{
    // /proc/sys/net shows the calling thread's namespace, which is why upProxy() calls this inside
    // private_.run().
    std::string v;
    // No such file: the kernel was booted without IPv6.
    return readSetting("/proc/sys/net/ipv6/conf/all/disable_ipv6", v) && v == "0";
}

// ---- SessionRegistry ---------------------------------------------------------

int SessionRegistry::takeSlot()
{
    std::lock_guard lock(mutex_);
    // insert() reports whether the number was new, so this takes the lowest free slot: with 0 and
    // 2 in use it returns 1.
    for (int s = 0; s < routing::kMaxTunSessions; ++s)
        if (slots_.insert(s).second)
            return s;
    return -1;
}

void SessionRegistry::releaseSlot(int slot)
{
    std::lock_guard lock(mutex_);
    slots_.erase(slot);
}

std::string SessionRegistry::reserveName(const std::string &wanted, sys::Netlink &nl)
{
    std::lock_guard lock(mutex_);
    const sys::Uapi uapi(sys::kUapiDirectory, std::chrono::milliseconds(1000));
    // A name can be taken in three ways: reserved by a session whose link does not exist yet,
    // present as a link where `nl` looks, or held by an engine that still answers although its
    // link was moved away, as in proxy mode. The lock is held from check to insert so that two
    // sessions cannot pick the same name.
    auto free = [&](const std::string &n) { return !names_.count(n) && !nl.linkExists(n) && !uapi.answers(n); };
    if (free(wanted)) {
        names_.insert(wanted);
        return wanted;
    }
    for (int n = 0; n < 1000; ++n) {
        const std::string candidate = "corvanet" + std::to_string(n);
        if (free(candidate)) {
            names_.insert(candidate);
            return candidate;
        }
    }
    return {};
}

void SessionRegistry::releaseName(const std::string &name)
{
    std::lock_guard lock(mutex_);
    names_.erase(name);
}

std::string SessionRegistry::acquireSrcValidMark()
{
    std::lock_guard lock(mutex_);
    // Only the first user saves and writes the value: starting from 0, two sessions write 1 once
    // and count to 2, and the release that brings the count back to 0 restores 0. An error returns
    // before the count goes up, so the caller must not release after one.
    if (markUsers_ == 0) {
        if (!readSetting(kSrcValidMark, markBefore_))
            return std::string(kSrcValidMark) + ": cannot read";
        if (markBefore_ != "1") {
            if (auto e = writeSetting(kSrcValidMark, "1"); !e.empty())
                return e;
        }
    }
    ++markUsers_;
    return {};
}

void SessionRegistry::releaseSrcValidMark()
{
    std::lock_guard lock(mutex_);
    if (markUsers_ > 0 && --markUsers_ == 0 && markBefore_ != "1" && !markBefore_.empty())
        writeSetting(kSrcValidMark, markBefore_);
}

// ---- TunnelSession -----------------------------------------------------------

TunnelSession::TunnelSession(SessionRegistry &registry, SessionSettings settings, std::string logPrefix)
    : registry_(registry), settings_(std::move(settings)), prefix_(std::move(logPrefix))
{
}

TunnelSession::~TunnelSession()
{
    down();
}

void TunnelSession::note(const std::string &line)
{
    log_.add(line);
    logLine(prefix_ + line);
}

// Steps run in the reverse of the order they were registered in, so register each next to the
// change it reverts. `what` has to read well after "could not" in the log line of down().
void TunnelSession::onUndo(std::string what, std::function<std::string()> action)
{
    undo_.push_back(Undo{std::move(what), std::move(action)});
}

std::string TunnelSession::fail(const std::string &error)
{
    note("up failed: " + error);
    down();
    return error;
}

std::string TunnelSession::up(const TunnelConfig &config)
{
    if (!undo_.empty() || engine_.pid() > 0)
        return "already up";
    mode_ = config.mode;
    {
        std::lock_guard lock(secretsMutex_);
        // Filled before the engine starts, because the engine's output is masked with this list.
        // Each key is kept in base64 and in hex, so it is recognised in either spelling.
        secrets_ = {sys::keyToBase64(config.privateKey), sys::keyToHex(config.privateKey)};
        for (const auto &p : config.peers)
            if (p.presharedKey) {
                secrets_.push_back(sys::keyToBase64(*p.presharedKey));
                secrets_.push_back(sys::keyToHex(*p.presharedKey));
            }
    }
    if (auto e = nl_.open(); !e.empty())
        return fail(e);
    name_ = registry_.reserveName(config.interfaceName, nl_);
    if (name_.empty())
        return fail("no free interface name");
    onUndo("release the name " + name_, [this] {
        registry_.releaseName(name_);
        return std::string();
    });
    if (name_ != config.interfaceName)
        note("interface " + config.interfaceName + " is taken; using " + name_);
    return config.mode == Mode::Tun ? upTun(config) : upProxy(config);
}

std::string TunnelSession::startEngine(const TunnelConfig &config, bool withFwmark)
{
    sys::WireguardGoOptions options;
    options.binary = settings_.wireguardGo;
    options.logLevel = settings_.engineLogLevel;
    options.startTimeout = settings_.engineStartTimeout;
    // Masks the line before either log gets it. The search can restart from the front after each
    // replacement because the replacement text does not contain a key.
    options.onLine = [this](const std::string &line) {
        std::string shown = line;
        {
            std::lock_guard lock(secretsMutex_);
            for (const auto &s : secrets_)
                for (auto at = shown.find(s); at != std::string::npos; at = shown.find(s))
                    shown.replace(at, s.size(), "(hidden)");
        }
        log_.add(shown);
        logLine(prefix_ + "engine: " + sanitizeLine(shown));
    };
    if (auto e = engine_.start(name_, options); !e.empty())
        return e;
    // Registered before the configuration is sent, so an engine that rejects its settings is
    // stopped by fail().
    onUndo("stop the engine of " + name_, [this] {
        engine_.stop();
        return std::string();
    });
    note("engine started for " + name_ + " (pid " + std::to_string(engine_.pid()) + ")");

    // Order matters in this protocol: device settings come first, and each public_key line opens a
    // peer to which the following lines belong. The two replace lines make the lists below replace
    // existing entries instead of adding to them.
    std::string body = "private_key=" + sys::keyToHex(config.privateKey) + "\n";
    if (withFwmark)
        body += "fwmark=" + std::to_string(routing::kFwmark) + "\n";
    body += "replace_peers=true\n";
    for (const auto &p : config.peers) {
        body += "public_key=" + sys::keyToHex(p.publicKey) + "\n";
        if (p.presharedKey)
            body += "preshared_key=" + sys::keyToHex(*p.presharedKey) + "\n";
        body += "endpoint=" + p.endpoint.text() + "\n";
        body += "persistent_keepalive_interval=" + std::to_string(p.persistentKeepalive) + "\n";
        body += "replace_allowed_ips=true\n";
        for (const auto &a : p.allowedIps)
            body += "allowed_ip=" + a.network().text() + "\n";
    }
    std::string error = sys::Uapi().set(name_, body);
    sys::wipe(body);
    if (!error.empty())
        return "configuring the engine: " + error;
    note("engine configured: " + std::to_string(config.peers.size()) + " peer(s)");
    return {};
}

std::string TunnelSession::addAddresses(sys::Netlink &nl, const TunnelConfig &config, bool ipv6)
{
    for (const auto &a : config.addresses) {
        // The kernel refuses IPv6 addresses while IPv6 is disabled, and that error would fail the
        // whole tunnel. ifindex_ must already be the link's index in the namespace `nl` works in.
        if (a.family() == AF_INET6 && !ipv6)
            continue;
        if (auto e = nl.addAddress(ifindex_, a); !e.empty())
            return e;
    }
    return {};
}

std::string TunnelSession::upTun(const TunnelConfig &config)
{
    // The slot picks the table and priorities: slot 1 uses table 52821 and priorities 5283 to
    // 5285. Its release is registered before those of the table and rules and so runs after them,
    // which keeps another session from getting the slot during teardown.
    slot_ = registry_.takeSlot();
    if (slot_ < 0)
        return fail("too many tunnels in tun mode");
    onUndo("release slot", [this] {
        registry_.releaseSlot(slot_);
        slot_ = -1;
        return std::string();
    });
    const std::uint32_t table = routing::tableFor(slot_);
    if (auto e = startEngine(config, true); !e.empty())
        return fail(e);
    if (auto e = nl_.linkIndex(name_, ifindex_); !e.empty())
        return fail(e);
    const bool ipv6 = ipv6Enabled();
    if (config.hasFamily(AF_INET6) && !ipv6)
        note("IPv6 is disabled in the kernel: IPv6 addresses, routes and rules skipped");
    if (auto e = nl_.setMtu(ifindex_, config.mtu); !e.empty())
        return fail(e);
    if (auto e = addAddresses(nl_, config, ipv6); !e.empty())
        return fail(e);
    // The link has to be up before the routes are added, as the kernel rejects IPv4 routes over a
    // link that is down.
    if (auto e = nl_.setLinkUp(ifindex_); !e.empty())
        return fail(e);

    // Routes: one per distinct allowed prefix, into this slot's table.
    std::map<int, std::vector<sys::Cidr>> routes;
    for (const auto &p : config.peers)
        for (const auto &a : p.allowedIps) {
            const sys::Cidr net = a.network();
            // The entry appears only when a peer has an allowed IP of that family, so a family
            // without any gets no rules below.
            auto &list = routes[net.family()];
            if (std::find(list.begin(), list.end(), net) == list.end())
                list.push_back(net);
        }
    for (auto &[family, list] : routes) {
        if (family == AF_INET6 && !ipv6)
            continue;
        // Registered before the first route goes in, so a failure halfway still flushes those
        // already added.
        onUndo("flush " + familyWord(family) + " table " + std::to_string(table),
               [this, family = family, table] { return nl_.flushTable(family, table); });
        for (const auto &net : list)
            if (auto e = nl_.addRoute(net, ifindex_, table); !e.empty())
                return fail(e);
        note(familyWord(family) + ": " + std::to_string(list.size()) + " route(s) in table " + std::to_string(table));
    }

    // Rules, per family that has routes: direct prefixes to main, local and
    // LAN routes kept, everything else but the engine's own packets to ours.
    for (const auto &[family, list] : routes) {
        if (family == AF_INET6 && !ipv6)
            continue;
        // Rules follow the routes because they are what steers traffic into the table; teardown
        // runs in reverse and deletes them before the table is flushed.
        std::vector<sys::Rule> rules;
        for (const auto &d : config.direct) {
            if (d.family() != family)
                continue;
            sys::Rule r;
            r.family = family;
            r.priority = routing::directPriority(slot_);
            r.table = sys::kMainTable;
            r.destination = d.network();
            rules.push_back(r);
        }
        sys::Rule suppress;
        suppress.family = family;
        suppress.priority = routing::suppressPriority(slot_);
        suppress.table = sys::kMainTable;
        // Ignores a match in main whose prefix length is 0, the default route. Without this, a
        // default route in main would answer first and the tunnel rule after it would not be
        // reached.
        suppress.suppressPrefixLength = 0;
        rules.push_back(suppress);
        sys::Rule tunnelRule;
        tunnelRule.family = family;
        tunnelRule.priority = routing::tunnelPriority(slot_);
        tunnelRule.table = table;
        tunnelRule.fwmark = routing::kFwmark;
        // Turns the match round, to packets without the mark. The engine's encrypted packets carry
        // it through the fwmark line in startEngine() and pass on to later rules; otherwise they
        // could be routed back into the tunnel they came from.
        tunnelRule.invert = true;
        rules.push_back(tunnelRule);
        for (const auto &r : rules) {
            if (auto e = nl_.addRule(r); !e.empty())
                return fail(e);
            // The rule is copied into the step, because the vector is gone by the time it runs.
            onUndo("delete " + r.text(), [this, r] { return nl_.deleteRule(r); });
        }
        note(familyWord(family) + ": " + std::to_string(rules.size()) + " rule(s) at priority " +
             std::to_string(routing::directPriority(slot_)) + "-" + std::to_string(routing::tunnelPriority(slot_)));
    }
    if (routes.count(AF_INET)) {
        // Reverse-path checks must see the mark of the engine's packets, or
        // answers from the server could be dropped.
        if (auto e = registry_.acquireSrcValidMark(); !e.empty())
            note("src_valid_mark not set: " + e);
        else
            onUndo("restore src_valid_mark", [this] {
                registry_.releaseSrcValidMark();
                return std::string();
            });
    }
    if (auto e = setDns(config); !e.empty())
        return fail(e);
    note("up: tun mode on " + name_ + ", mtu " + std::to_string(config.mtu));
    return {};
}

std::string TunnelSession::setDns(const TunnelConfig &config)
{
    // Only a Failed outcome becomes an error, which makes upTun() give up the tunnel. The other
    // obstacles are noted and the tunnel stays up without these servers.
    if (config.dns.empty())
        return {};
    if (!settings_.useResolved) {
        note("DNS not set: systemd-resolved is not used by this helper");
        return {};
    }
    if (!sameNamespaceAsProcess()) {
        note("DNS not set: this helper thread runs outside the system's network namespace");
        return {};
    }
    const auto r = resolved::setLinkDns(ifindex_, config.dns);
    switch (r.outcome) {
    case resolved::Outcome::Done: {
        const int index = ifindex_;
        onUndo("revert DNS of " + name_, [index] {
            const auto rr = resolved::revertLink(index);
            return rr.outcome == resolved::Outcome::Failed ? rr.message : std::string();
        });
        note("DNS: " + std::to_string(config.dns.size()) + " server(s) for every domain on " + name_);
        return {};
    }
    case resolved::Outcome::Absent:
        note("DNS not set: " + r.message);
        return {};
    case resolved::Outcome::Failed:
        break;
    }
    return "DNS through systemd-resolved: " + r.message;
}

std::string TunnelSession::upProxy(const TunnelConfig &config)
{
    // Created before the engine starts, so that on teardown it is dropped after the engine has
    // been stopped.
    if (auto e = sys::Netns::create(private_); !e.empty())
        return fail(e);
    onUndo("drop the private namespace", [this] {
        private_.reset();
        return std::string();
    });
    // The engine runs here so its UDP socket reaches the server; only its
    // interface moves into the private namespace.
    if (auto e = startEngine(config, false); !e.empty())
        return fail(e);
    int hostIndex = 0;
    if (auto e = nl_.linkIndex(name_, hostIndex); !e.empty())
        return fail(e);
    // Before the move: the engine learns the MTU from link events it can only
    // see in its own namespace.
    if (auto e = nl_.setMtu(hostIndex, config.mtu); !e.empty())
        return fail(e);
    // Moving a link takes it down and drops its addresses, so those are set afterwards through
    // `inner`. The index is looked up again there because it can differ between namespaces.
    if (auto e = nl_.moveLinkToNamespace(hostIndex, private_.fd()); !e.empty())
        return fail(e);
    sys::Netlink inner;
    if (auto e = inner.open(private_.fd()); !e.empty())
        return fail(e);
    if (auto e = inner.linkIndex(name_, ifindex_); !e.empty())
        return fail(e);
    bool ipv6 = false;
    private_.run([&] { ipv6 = ipv6Enabled(); });
    if (config.hasFamily(AF_INET6) && !ipv6)
        note("IPv6 is disabled in the kernel: IPv6 addresses and routes skipped");
    if (auto e = addAddresses(inner, config, ipv6); !e.empty())
        return fail(e);
    if (auto e = inner.setLinkUp(ifindex_); !e.empty())
        return fail(e);
    std::vector<sys::Cidr> added;
    for (const auto &p : config.peers)
        for (const auto &a : p.allowedIps) {
            const sys::Cidr net = a.network();
            if ((net.family() == AF_INET6 && !ipv6) || std::find(added.begin(), added.end(), net) != added.end())
                continue;
            // The private namespace has a main table of its own, so these routes need no slot,
            // rules or fwmark and leave the host's routing alone.
            if (auto e = inner.addRoute(net, ifindex_, sys::kMainTable); !e.empty())
                return fail(e);
            added.push_back(net);
        }
    note("up: proxy mode on " + name_ + " in a private namespace, " + std::to_string(added.size()) + " route(s)");
    return {};
}

std::string TunnelSession::stats(Stats &out)
{
    out = Stats{};
    if (name_.empty() || engine_.pid() <= 0)
        return "no tunnel is up";
    if (!engine_.running())
        return "the engine has ended (" + engine_.exitText() + ")";
    sys::DeviceStatus status;
    if (auto e = sys::Uapi().get(name_, status); !e.empty())
        return "engine state: " + e;
    out.handshakeMs = status.latestHandshakeMs();
    out.rx = status.rxBytes();
    out.tx = status.txBytes();
    return {};
}

std::string TunnelSession::openSocket(int family, sys::UniqueFd &out)
{
    if (mode_ != Mode::Proxy || !private_.valid())
        return "sockets are for proxy mode only";
    // A socket stays in the namespace it was created in, so its holder can use it from the host
    // while its traffic takes the private routes. Family 6 selects IPv6, any other value IPv4.
    return sys::Netns::socket(private_.fd(), family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0, out);
}

void TunnelSession::down()
{
    // Makes a repeated call do nothing, such as the destructor's after an explicit down().
    if (undo_.empty())
        return;
    const std::string name = name_;
    while (!undo_.empty()) {
        Undo step = std::move(undo_.back());
        // Taken off the list before it runs; a step that fails is logged and the remaining ones
        // still run.
        undo_.pop_back();
        if (auto e = step.action(); !e.empty())
            note("down: could not " + step.what + ": " + e);
    }
    {
        // The keys are wiped only after the steps have run, since lines the engine prints while
        // stopping still need masking.
        std::lock_guard lock(secretsMutex_);
        for (auto &s : secrets_)
            sys::wipe(s);
        secrets_.clear();
    }
    ifindex_ = 0;
    note("down: " + (name.empty() ? std::string("nothing was up") : name + " and all it needed are gone"));
}

} // namespace tunnel::helper

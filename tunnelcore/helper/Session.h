#pragma once
// One tunnel brought up for one connection, and everything needed to take it
// down again. Session is the interface the connection logic talks to (tests
// substitute their own); TunnelSession does the real work with wireguard-go,
// netlink, namespaces and systemd-resolved, recording each change so down()
// undoes them in reverse order.

#include "Log.h"
#include "Request.h"

#include "sys/Fd.h"
#include "sys/Netlink.h"
#include "sys/Netns.h"
#include "sys/WireguardGo.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tunnel::helper {

struct Stats {
    std::int64_t handshakeMs = 0; // Unix ms of the latest handshake, 0 = none
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
};

class Session {
public:
    virtual ~Session() = default;
    // Brings the tunnel up; on failure whatever was done is undone already.
    virtual std::string up(const TunnelConfig &config) = 0;
    virtual std::string interfaceName() const = 0;
    virtual Mode mode() const = 0;
    virtual std::string stats(Stats &out) = 0;
    // Proxy mode: a TCP socket made inside the tunnel's namespace.
    virtual std::string openSocket(int family, sys::UniqueFd &out) = 0;
    // Undoes everything; safe to call more than once.
    virtual void down() = 0;
    // Engine lines and the helper's notes since the last call.
    virtual std::vector<std::string> takeLog() = 0;
};

using SessionFactory = std::function<std::unique_ptr<Session>()>;

struct SessionSettings {
    std::string wireguardGo = sys::kWireguardGoBinary;
    std::string engineLogLevel = "verbose";
    // Off: DNS requests are logged and skipped (a helper without resolved).
    bool useResolved = true;
    std::chrono::milliseconds engineStartTimeout{5000};
};

// What sessions of one helper share: routing slots, reserved interface names
// and the src_valid_mark setting that tun mode needs while any tunnel is up.
class SessionRegistry {
public:
    int takeSlot(); // -1 when all are taken
    void releaseSlot(int slot);
    // `wanted` when it is free (no link of that name here, no engine socket
    // answering for it, not reserved by another session), otherwise the
    // first free corvanetN; "" when there is none.
    std::string reserveName(const std::string &wanted, sys::Netlink &nl);
    void releaseName(const std::string &name);
    // Sets net.ipv4.conf.all.src_valid_mark for the first user and puts the
    // old value back after the last one. Returns "" or why it failed.
    std::string acquireSrcValidMark();
    void releaseSrcValidMark();

private:
    std::mutex mutex_;
    std::set<int> slots_;
    std::set<std::string> names_;
    int markUsers_ = 0;
    std::string markBefore_;
};

class TunnelSession : public Session {
public:
    TunnelSession(SessionRegistry &registry, SessionSettings settings, std::string logPrefix);
    ~TunnelSession() override;

    std::string up(const TunnelConfig &config) override;
    std::string interfaceName() const override { return name_; }
    Mode mode() const override { return mode_; }
    std::string stats(Stats &out) override;
    std::string openSocket(int family, sys::UniqueFd &out) override;
    void down() override;
    std::vector<std::string> takeLog() override { return log_.take(); }

private:
    std::string upTun(const TunnelConfig &config);
    std::string upProxy(const TunnelConfig &config);
    std::string startEngine(const TunnelConfig &config, bool withFwmark);
    std::string addAddresses(sys::Netlink &nl, const TunnelConfig &config, bool ipv6);
    std::string setDns(const TunnelConfig &config);
    void note(const std::string &line);
    void onUndo(std::string what, std::function<std::string()> action);
    std::string fail(const std::string &error);

    SessionRegistry &registry_;
    SessionSettings settings_;
    std::string prefix_;
    LogBuffer log_;
    Mode mode_ = Mode::Tun;
    std::string name_;
    int ifindex_ = 0;
    int slot_ = -1;
    sys::Netlink nl_; // the helper's own namespace
    sys::Netns private_; // proxy mode
    std::vector<std::string> secrets_; // kept out of engine lines
    std::mutex secretsMutex_;
    struct Undo {
        std::string what;
        std::function<std::string()> action;
    };
    std::vector<Undo> undo_;
    // Last: stopped before the buffer its output goes to.
    sys::WireguardGo engine_;
};

// Whether IPv6 is enabled in the calling thread's network namespace.
bool ipv6Enabled();

} // namespace tunnel::helper

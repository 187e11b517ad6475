// The driver of the development tunnel core: one controller thread runs the
// commands queued by "connect" and "close" in order and moves the tunnel through
// its states; the getters answer from state kept ready under a mutex.
//
// The local proxy of system-proxy mode (tunnelcore/proxy) is built on POSIX
// sockets; the Windows build simulates that mode like the TUN mode.

#include "DevCore.h"

#include "ConfigCheck.h"
#include "KeyTag.h"
#ifndef _WIN32
#include "proxy/MixedInbound.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#endif

namespace devcore {
namespace {

#ifdef _WIN32
constexpr bool kLocalProxy = false;
#else
constexpr bool kLocalProxy = true;
using tunnel::proxy::MixedInbound;
#endif

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDefaultConnectDelayMs = 400;
constexpr int kDefaultDisconnectDelayMs = 200;
constexpr int kDefaultRateWindowMs = 1000;
// The shortest wait between two looks at the phase.
constexpr auto kTick = 100ms;
constexpr std::size_t kMaxEngineLines = 500;
constexpr const char* kEngineSeparator = "-sLog-";

int delayFromEnv(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0 || value > 60000)
        return fallback;
    return static_cast<int>(value);
}

struct Command {
    enum class Kind { Connect, Close } kind;
    std::string config;
    int connectDelayMs = 0;
    int disconnectDelayMs = 0;
    int rateWindowMs = 0;
};

class Driver {
public:
    ~Driver() { shutdown(); }

    void submit(Command command)
    {
        std::lock_guard lock(mutex_);
        if (quit_)
            return;
        if (!controller_.joinable()) {
#ifdef _WIN32
            // FreeLibrary must never pull the code from under the controller
            // thread, and joining it while Windows unloads the DLL would
            // deadlock on the loader lock: once the thread runs, the DLL stays.
            HMODULE self = nullptr;
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                               reinterpret_cast<LPCWSTR>(&startTunnel), &self);
#endif
            controller_ = std::thread([this] { run(); });
        }
        commands_.push_back(std::move(command));
        wake_.notify_all();
    }

    const char* status()
    {
        std::string text;
        {
            std::lock_guard lock(mutex_);
            text = status_;
        }
        std::lock_guard lock(statusBufferMutex_);
        statusBuffer_ = std::move(text);
        return statusBuffer_.c_str();
    }

    const char* netInfo()
    {
        nlohmann::ordered_json info = nlohmann::ordered_json::object();
        {
            std::lock_guard lock(mutex_);
            info["status"] = status_;
            info["sent"] = std::to_string(sentRate_);
            info["received"] = std::to_string(receivedRate_);
            long long duration = 0;
            if (connectedAt_)
                duration = std::chrono::duration_cast<std::chrono::milliseconds>(
                               Clock::now() - *connectedAt_)
                               .count();
            info["duration"] = std::to_string(duration);
            if (!driverLog_.empty()) {
                std::string joined;
                for (const auto& line : driverLog_)
                    joined += (joined.empty() ? "" : "; ") + line;
                info["log"] = joined;
                driverLog_.clear();
            }
            if (!engineLog_.empty()) {
                std::string joined;
                for (const auto& line : engineLog_) {
                    if (!joined.empty())
                        joined += kEngineSeparator;
                    joined += line;
                }
                info["singboxLog"] = joined;
                engineLog_.clear();
            }
        }
        // Text from outside (host names, parse errors) may hold bytes that are
        // not UTF-8; "replace" keeps the answer well-formed.
        std::string text = info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::lock_guard lock(netInfoBufferMutex_);
        netInfoBuffer_ = std::move(text);
        return netInfoBuffer_.c_str();
    }

    // Stops the tunnel and the controller; runs when the library is unloaded.
    void shutdown()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            wake_.notify_all();
        }
        if (controller_.joinable())
            controller_.join();
    }

private:
    enum class Phase { Idle, Connecting, Connected, Disconnecting };

    void setStatus(const char* status)
    {
        std::lock_guard lock(mutex_);
        status_ = status;
    }

    void driverLog(std::string line)
    {
        std::lock_guard lock(mutex_);
        driverLog_.push_back(std::move(line));
    }

    void engineLog(std::string line)
    {
        // The separator must stay unambiguous.
        for (auto pos = line.find(kEngineSeparator); pos != std::string::npos;
             pos = line.find(kEngineSeparator, pos))
            line.replace(pos, 6, "-slog-");
        std::lock_guard lock(mutex_);
        if (engineLog_.size() >= kMaxEngineLines)
            engineLog_.pop_front();
        engineLog_.push_back(std::move(line));
    }

    void setCounters(std::optional<Clock::time_point> connectedAt, std::uint64_t sent,
                     std::uint64_t received)
    {
        std::lock_guard lock(mutex_);
        connectedAt_ = connectedAt;
        sentRate_ = sent;
        receivedRate_ = received;
    }

    void run()
    {
        for (;;) {
            std::optional<Command> command;
            {
                std::unique_lock lock(mutex_);
                // While disconnecting, later commands wait for "disconnected".
                auto ready = [this] {
                    return quit_ || (!commands_.empty() && phase_ != Phase::Disconnecting);
                };
                if (phase_ == Phase::Idle)
                    wake_.wait(lock, ready);
                else
                    wake_.wait_until(lock, nextWake(), ready);
                if (quit_)
                    break;
                if (!commands_.empty() && phase_ != Phase::Disconnecting) {
                    command = std::move(commands_.front());
                    commands_.pop_front();
                }
            }
            if (command)
                handle(*command);
            tick();
        }
        tearDown();
    }

    void handle(const Command& command)
    {
        if (command.kind == Command::Kind::Close) {
            if (phase_ == Phase::Idle) {
                setStatus("disconnected");
                return;
            }
            setStatus("disconnecting");
            tearDown();
            driverLog("closing the tunnel");
            setPhase(Phase::Disconnecting);
            deadline_ = Clock::now() + std::chrono::milliseconds(command.disconnectDelayMs);
            return;
        }

        if (phase_ != Phase::Idle) {
            tearDown();
            driverLog("restarting with a new configuration");
        }
        ConfigCheckResult check = checkConfig(command.config);
        if (!check.ok) {
            setPhase(Phase::Idle);
            setStatus("invalid");
            driverLog("invalid configuration: " + check.reason);
            return;
        }
        plan_ = check.plan;
        rateWindow_ = std::chrono::milliseconds(command.rateWindowMs);
        setStatus("connecting");
        if (plan_.mode == TunnelPlan::Mode::Proxy)
            driverLog("starting in system-proxy mode on " + plan_.listen + ":"
                      + std::to_string(plan_.port) + (kLocalProxy ? "" : " (simulated)"));
        else
            driverLog("starting in TUN mode (simulated)");
        setPhase(Phase::Connecting);
        deadline_ = Clock::now() + std::chrono::milliseconds(command.connectDelayMs);
    }

    // When the phase next has something to do: its deadline, or the end of the
    // rate window while connected. A real core sleeps while nothing happens, so
    // an idle tunnel costs the client's process no wake-ups between them.
    Clock::time_point nextWake() const
    {
        const auto soonest = Clock::now() + kTick;
        const auto due = phase_ == Phase::Connected ? windowStart_ + rateWindow_ : deadline_;
        return std::max(due, soonest);
    }

    void tick()
    {
        const auto now = Clock::now();
        switch (phase_) {
        case Phase::Idle:
            return;
        case Phase::Connecting:
            if (now >= deadline_)
                bringUp(now);
            return;
        case Phase::Connected:
            if (now - windowStart_ >= rateWindow_)
                updateRates(now);
            return;
        case Phase::Disconnecting:
            if (now >= deadline_) {
                setPhase(Phase::Idle);
                setStatus("disconnected");
                driverLog("disconnected");
            }
            return;
        }
    }

    enum class PeerAnswer { Live, Stale, None };

    // Greets the stand-in access server with the tag of the configuration's
    // key (see KeyTag.h). No answer (no such server, as in most tests) lets
    // the tunnel come up as before.
    PeerAnswer greetPeer()
    {
#ifdef _WIN32
        return PeerAnswer::None;
#else
        if (plan_.peerPort == 0 || plan_.peerAddress.empty() || plan_.keyTag.empty())
            return PeerAnswer::None;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return PeerAnswer::None;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(plan_.peerPort);
        PeerAnswer answer = PeerAnswer::None;
        if (inet_pton(AF_INET, plan_.peerAddress.c_str(), &to.sin_addr) == 1
            && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
            const std::string hello = std::string(devkit::kHelloPrefix) + plan_.keyTag;
            if (::send(fd, hello.data(), hello.size(), 0) == static_cast<ssize_t>(hello.size())) {
                pollfd p{fd, POLLIN, 0};
                char reply[256];
                if (::poll(&p, 1, 300) == 1) {
                    const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
                    const std::string_view text(reply, n > 0 ? static_cast<std::size_t>(n) : 0);
                    if (text.substr(0, devkit::kLiveAnswer.size()) == devkit::kLiveAnswer)
                        answer = PeerAnswer::Live;
                    else if (text == devkit::kStaleAnswer)
                        answer = PeerAnswer::Stale;
                }
            }
        }
        ::close(fd);
        return answer;
#endif
    }

    void bringUp(Clock::time_point now)
    {
        if (greetPeer() == PeerAnswer::Stale) {
            // The peer knows no live session with this key: no handshake, as
            // with a real engine; keep trying while the client wants the tunnel.
            driverLog("no handshake with peer " + plan_.peerAddress + ":" + std::to_string(plan_.peerPort)
                      + ": the peer does not answer");
            engineLog("ERROR endpoint/wireguard: handshake did not complete: the peer knows no session with this key");
            deadline_ = now + std::chrono::seconds(1);
            return;
        }
        sentTotal_.store(0);
        receivedTotal_.store(0);
#ifdef _WIN32
        engineLog(std::string("INFO inbound/") + (plan_.mode == TunnelPlan::Mode::Proxy ? "mixed" : "tun") + "["
                  + plan_.tag + "]: started (simulated)");
#else
        if (plan_.mode == TunnelPlan::Mode::Proxy) {
            MixedInbound::Hooks hooks;
            hooks.log = [this](const std::string& line) { engineLog(line); };
            hooks.sent = &sentTotal_;
            hooks.received = &receivedTotal_;
            inbound_ = std::make_unique<MixedInbound>(plan_.tag, std::move(hooks));
            std::string error = inbound_->start(plan_.listen, plan_.port);
            if (!error.empty()) {
                inbound_.reset();
                setPhase(Phase::Idle);
                setStatus("disconnected");
                driverLog("cannot listen on " + plan_.listen + ":" + std::to_string(plan_.port)
                          + ": " + error);
                engineLog("FATAL inbound/mixed[" + plan_.tag + "]: " + error);
                return;
            }
        } else {
            engineLog("INFO inbound/tun[" + plan_.tag + "]: started (simulated)");
        }
#endif
        engineLog("INFO sing-box started");
        windowStart_ = now;
        windowSent_ = 0;
        windowReceived_ = 0;
        setCounters(now, 0, 0);
        setPhase(Phase::Connected);
        setStatus("connected");
        driverLog("connected");
    }

    void updateRates(Clock::time_point now)
    {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart_).count();
        std::uint64_t sent = 0;
        std::uint64_t received = 0;
        if (kLocalProxy && plan_.mode == TunnelPlan::Mode::Proxy) {
            const std::uint64_t sentTotal = sentTotal_.load();
            const std::uint64_t receivedTotal = receivedTotal_.load();
            sent = (sentTotal - windowSent_) * 1000 / static_cast<std::uint64_t>(elapsed);
            received = (receivedTotal - windowReceived_) * 1000 / static_cast<std::uint64_t>(elapsed);
            windowSent_ = sentTotal;
            windowReceived_ = receivedTotal;
        } else {
            // A quiet simulated link: keep-alives and a little background traffic.
            std::uniform_int_distribution<std::uint64_t> up(80, 1500);
            std::uniform_int_distribution<std::uint64_t> down(200, 4000);
            sent = up(random_);
            received = down(random_);
        }
        windowStart_ = now;
        std::lock_guard lock(mutex_);
        sentRate_ = sent;
        receivedRate_ = received;
    }

    void tearDown()
    {
#ifndef _WIN32
        if (inbound_) {
            inbound_->stop();
            inbound_.reset();
            setCounters(std::nullopt, 0, 0);
            return;
        }
#endif
        // A simulated inbound (TUN, or every mode on Windows) only says so.
        if (phase_ == Phase::Connected)
            engineLog(std::string("INFO inbound/") + (plan_.mode == TunnelPlan::Mode::Proxy ? "mixed" : "tun")
                      + "[" + plan_.tag + "]: closed");
        setCounters(std::nullopt, 0, 0);
    }

    void setPhase(Phase phase)
    {
        std::lock_guard lock(mutex_);
        phase_ = phase;
    }

    // Shared with the entry points; guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Command> commands_;
    bool quit_ = false;
    Phase phase_ = Phase::Idle; // written only by the controller
    std::string status_ = "disconnected";
    std::vector<std::string> driverLog_;
    std::deque<std::string> engineLog_;
    std::optional<Clock::time_point> connectedAt_;
    std::uint64_t sentRate_ = 0;
    std::uint64_t receivedRate_ = 0;
    std::thread controller_;

    // Each returned text stays valid until the next call of the same entry point.
    std::mutex statusBufferMutex_;
    std::string statusBuffer_;
    std::mutex netInfoBufferMutex_;
    std::string netInfoBuffer_;

    // Controller thread only.
    TunnelPlan plan_;
    Clock::time_point deadline_;
#ifndef _WIN32
    std::unique_ptr<MixedInbound> inbound_;
#endif
    Clock::time_point windowStart_;
    std::chrono::milliseconds rateWindow_{kDefaultRateWindowMs};
    std::uint64_t windowSent_ = 0;
    std::uint64_t windowReceived_ = 0;
    std::minstd_rand random_{std::random_device{}()};

    // Fed by the relay threads.
    std::atomic<std::uint64_t> sentTotal_{0};
    std::atomic<std::uint64_t> receivedTotal_{0};
};

#ifdef _WIN32
// Never destroyed: the DLL pins itself once its thread runs (see submit), and
// the end of the process reclaims the thread.
Driver& driver = *new Driver;
#else
// Destroyed when the library is unloaded (or the process exits), which stops
// every thread and closes every socket before the code goes away.
Driver driver;
#endif

} // namespace

void startTunnel(const char* config)
{
    Command command{Command::Kind::Connect, config ? std::string(config) : std::string(),
                    delayFromEnv("CORVANET_DEVCORE_CONNECT_DELAY_MS", kDefaultConnectDelayMs),
                    delayFromEnv("CORVANET_DEVCORE_DISCONNECT_DELAY_MS", kDefaultDisconnectDelayMs),
                    std::max(10, delayFromEnv("CORVANET_DEVCORE_RATE_WINDOW_MS", kDefaultRateWindowMs))};
    driver.submit(std::move(command));
}

void stopTunnel()
{
    Command command{Command::Kind::Close, std::string(), 0,
                    delayFromEnv("CORVANET_DEVCORE_DISCONNECT_DELAY_MS", kDefaultDisconnectDelayMs)};
    driver.submit(std::move(command));
}

const char* statusText()
{
    return driver.status();
}

const char* netInfoText()
{
    return driver.netInfo();
}

void releaseConfig(const char* config)
{
#ifdef _WIN32
    CoTaskMemFree(const_cast<char*>(config));
#else
    std::free(const_cast<char*>(config));
#endif
}

} // namespace devcore

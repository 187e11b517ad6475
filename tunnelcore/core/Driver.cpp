/*
 * Runs a tunnel on one background thread. connect() and close() queue commands and signal an
 * eventfd; run() takes them one by one, starting or stopping the session, and polls the helper for
 * statistics on a timer in between. start() builds a Session step by step and stores it at the
 * end, pollStats() turns "connecting" into "connected" at the first handshake, and takeDown() ends
 * the session. Status, rates and log lines are handed over under one mutex, so the getters do not
 * wait for the helper. In proxy mode dial() picks, address by address, between a host socket and
 * one from the helper.
 */
#include "Driver.h"

#include "sys/Cidr.h"
#include "ConfigReader.h"
#include "HelperConnection.h"
#include "LogText.h"
#include "common/HelperProtocol.h"
#include "proxy/Dial.h"
#include "proxy/MixedInbound.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

namespace tunnel::core {

using tunnel::sys::Cidr;
using tunnel::sys::IpAddress;
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Both limits bound what piles up between two netInfo() calls; beyond them the oldest line is
// dropped for the newest.
constexpr std::size_t kMaxEngineLines = 500;
constexpr std::size_t kMaxDriverLines = 200;
constexpr std::string_view kEngineSeparator = "-sLog-";
// Shorter than the default requestTimeout of 5 s, because the destructor joins the thread and its
// caller waits this out.
constexpr auto kQuitDownTimeout = 2s;

struct Command {
    enum class Kind { Connect, Close } kind;
    std::string config;
};

// Running byte totals as read at one moment, not rates; updateRates() subtracts two of these.
struct Sample {
    Clock::time_point at;
    std::uint64_t tx = 0;
    std::uint64_t rx = 0;
};

// Reads a total out of a helper reply without throwing: a missing key, a non-integer or a negative
// number all give 0.
std::uint64_t counter(const Json &body, const char *key)
{
    auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer())
        return 0;
    return it->is_number_unsigned() ? it->get<std::uint64_t>()
                                    : static_cast<std::uint64_t>(std::max<long long>(0, it->get<long long>()));
}

// Whole seconds, cut off rather than rounded: 30000 ms gives "30 s" and 1999 ms gives "1 s".
std::string secondsText(std::chrono::milliseconds ms)
{
    return std::to_string(ms.count() / 1000) + " s";
}

// Builds the socket address for connect. For a family other than IPv4 or IPv6 it returns false and
// leaves length untouched, so callers must check the result before using either output.
bool fillAddress(const IpAddress &ip, std::uint16_t port, sockaddr_storage &out, socklen_t &length)
{
    out = {};
    if (ip.family == AF_INET) {
        auto &v4 = reinterpret_cast<sockaddr_in &>(out);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&v4.sin_addr, ip.bytes.data(), 4);
        length = sizeof v4;
        return true;
    }
    if (ip.family == AF_INET6) {
        auto &v6 = reinterpret_cast<sockaddr_in6 &>(out);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&v6.sin6_addr, ip.bytes.data(), 16);
        length = sizeof v6;
        return true;
    }
    return false;
}

// A descriptor from the helper is used only when it is what was asked for.
bool isStreamSocketOf(int fd, int family)
{
    int type = 0, domain = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    // getsockopt overwrites length with the size it wrote, so it is set again before the second
    // call.
    length = sizeof domain;
    return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == family;
}

} // namespace

struct Driver::Impl {
    // One tunnel, from a successful "up" to its end. Driver thread only,
    // except what the proxy's dial reads (fixed while the inbound runs).
    struct Session {
        // The dial hook reads plan, directNetworks and helper. They are declared before inbound,
        // so destroying a Session destroys inbound ahead of them.
        TunnelPlan plan;
        std::string peers; // "203.0.113.5:51820", for log lines
        std::unique_ptr<HelperConnection> helper;
        std::vector<Cidr> directNetworks;
        std::unique_ptr<proxy::MixedInbound> inbound;
        std::unique_ptr<SystemProxy> systemProxy;
        // Set at the first handshake and kept for the rest of the session; a later reply without a
        // handshake time does not turn it back.
        bool connected = false;
        Clock::time_point nextPoll;
        Clock::time_point nextNotice;
        std::deque<Sample> samples;
    };

    // Fills in the defaults for what the settings leave empty, so later code can call resolver and
    // systemProxy without checking. The thread is not started here but by the first submit().
    explicit Impl(DriverSettings s) : settings(std::move(s))
    {
        if (!settings.resolver)
            settings.resolver = resolveWithHost;
        if (!settings.systemProxy)
            settings.systemProxy = [] { return makeDesktopSystemProxy(); };
        wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    }

    // Setting quit under the lock makes later submit() calls return early, so no thread can be
    // started after the joinable() test. The wake-up ends a wait in poll() or in an "up" request,
    // and the join returns once run() has taken the session down.
    ~Impl()
    {
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        wake();
        if (thread.joinable())
            thread.join();
    }

    // ---- shared with the entry points (guarded by mutex) ----

    void submit(Command command)
    {
        {
            // Starting the thread and queueing the command share one lock, so two simultaneous
            // first calls cannot start two threads.
            std::lock_guard lock(mutex);
            if (quit)
                return;
            if (!thread.joinable())
                thread = std::thread([this] { run(); });
            commands.push_back(std::move(command));
        }
        wake();
    }

    // Adds 1 to the eventfd counter, which keeps it readable until run() drains it. The result can
    // be ignored: a full counter refuses the write, but is readable already.
    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wakeFd.get(), &one, sizeof one);
    }

    std::string currentStatus() const
    {
        std::lock_guard lock(mutex);
        return statusText;
    }

    // Builds the report and empties both log queues, so each line is handed out once. "log" and
    // "singboxLog" are left out when there is nothing new, and the duration is "0" while no
    // handshake has set connectedAt.
    std::string takeNetInfo()
    {
        Json info = Json::object();
        {
            std::lock_guard lock(mutex);
            info["status"] = statusText;
            info["sent"] = std::to_string(sentRate);
            info["received"] = std::to_string(receivedRate);
            long long duration = 0;
            if (connectedAt)
                duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *connectedAt).count();
            info["duration"] = std::to_string(duration);
            if (!driverLines.empty()) {
                std::string joined;
                for (const std::string &line : driverLines)
                    joined += (joined.empty() ? "" : "\n") + line;
                info["log"] = joined;
                driverLines.clear();
            }
            if (!engineLines.empty()) {
                std::string joined;
                for (const std::string &line : engineLines) {
                    if (!joined.empty())
                        joined += kEngineSeparator;
                    joined += line;
                }
                info["singboxLog"] = joined;
                engineLines.clear();
            }
        }
        // Log lines may hold bytes that are not valid UTF-8, on which dump() would throw by
        // default; the replace handler substitutes them. This runs after the lock is released.
        return info.dump(-1, ' ', false, Json::error_handler_t::replace);
    }

    void setStatus(const char *status)
    {
        std::lock_guard lock(mutex);
        statusText = status;
    }

    void driverLog(const std::string &line)
    {
        // The secrets are copied under their own mutex before the main one is taken, so the two
        // locks are not held together here.
        std::string clean = withoutSecrets(cleanLine(line), secrets());
        std::lock_guard lock(mutex);
        if (driverLines.size() >= kMaxDriverLines)
            driverLines.erase(driverLines.begin());
        driverLines.push_back(std::move(clean));
    }

    void engineLog(const std::string &line)
    {
        std::string clean = withoutSecrets(cleanLine(line), secrets());
        // The separator must stay unambiguous for the client's split.
        for (auto pos = clean.find(kEngineSeparator); pos != std::string::npos; pos = clean.find(kEngineSeparator, pos))
            clean.replace(pos, kEngineSeparator.size(), "-slog-");
        std::lock_guard lock(mutex);
        if (engineLines.size() >= kMaxEngineLines)
            engineLines.pop_front();
        engineLines.push_back(std::move(clean));
    }

    // Copies the engine's lines from a helper reply into the log; a missing or non-array "log" and
    // entries that are not strings are skipped.
    void engineLogFrom(const Json &body)
    {
        auto it = body.find("log");
        if (it == body.end() || !it->is_array())
            return;
        for (const Json &line : *it)
            if (line.is_string())
                engineLog(line.get<std::string>());
    }

    std::vector<std::string> secrets() const
    {
        std::lock_guard lock(secretsMutex);
        return secretTexts;
    }

    // Replaces the list of texts that both log functions strip from their lines; a null plan
    // empties it. Call it before logging anything derived from a new plan, and clear it after the
    // last line that might quote a key.
    void setSecrets(const TunnelPlan *plan)
    {
        std::lock_guard lock(secretsMutex);
        secretTexts.clear();
        if (!plan)
            return;
        secretTexts.push_back(plan->privateKey);
        for (const PeerPlan &peer : plan->peers)
            secretTexts.push_back(peer.preSharedKey);
    }

    // ---- the driver thread ----

    void run()
    {
        for (;;) {
            // Without a session there is nothing to poll, so the thread sleeps until a command
            // arrives.
            int timeout = -1;
            if (session) {
                // The cast cuts off fractions of a millisecond, so the wait can end slightly
                // before nextPoll. The time check further down then fails and the loop goes round
                // again.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(session->nextPoll - Clock::now());
                timeout = static_cast<int>(std::max<long long>(0, left.count()));
            }
            pollfd wait{wakeFd.get(), POLLIN, 0};
            ::poll(&wait, 1, timeout); // woken early (EINTR) it just looks again
            // Resets the counter so the next poll() can sleep; after a plain timeout the read just
            // fails, as the descriptor is non-blocking. Draining comes before the look at the
            // queue: the other way round, a command queued in between would lose its signal and
            // wait.
            std::uint64_t drained;
            [[maybe_unused]] ssize_t got = ::read(wakeFd.get(), &drained, sizeof drained);

            std::optional<Command> command;
            {
                std::lock_guard lock(mutex);
                // Quitting wins over queued commands: those still waiting are discarded.
                if (quit)
                    break;
                if (!commands.empty()) {
                    command = std::move(commands.front());
                    commands.pop_front();
                }
                // Left-over commands keep the wake-up armed, which also makes
                // an "up" in progress give way to them.
                if (!commands.empty())
                    wake();
            }
            // An exception must not end the client's process: the tunnel is
            // dropped (the helper undoes it when the connection closes) and
            // the driver carries on.
            try {
                // A command goes before a due poll. If the session survives or is new, its
                // nextPoll has passed by the next round, so the poll follows then.
                if (command) {
                    if (command->kind == Command::Kind::Connect)
                        start(command->config);
                    else
                        stop();
                } else if (session && Clock::now() >= session->nextPoll) {
                    pollStats();
                }
            } catch (const std::exception &error) {
                recover(error.what());
            } catch (...) {
                recover("unknown error");
            }
        }
        if (session)
            takeDown("closing the tunnel: the core is unloading", kQuitDownTimeout);
    }

    // Last resort after an exception in a command or poll: tries an orderly takedown and swallows
    // a second failure. The lines after the try block run either way, so the driver ends up
    // without a session or secrets and ready for the next command.
    void recover(const char *what)
    {
        try {
            driverLog(std::string("internal error: ") + what);
            if (session)
                takeDown(nullptr, settings.requestTimeout);
        } catch (...) {
        }
        session.reset();
        setSecrets(nullptr);
        setStatus("disconnected");
    }

    // Ends a failed start(). The line is logged before the secrets are cleared, so a key quoted in
    // an error text is still stripped. The half-built Session belongs to start() and is destroyed
    // when that returns.
    void invalid(const std::string &line)
    {
        driverLog(line);
        setStatus("invalid");
        setSecrets(nullptr);
    }

    // Without a session this still resets the status, which clears an "invalid" or the
    // "connecting" left by an abandoned attempt.
    void stop()
    {
        if (session)
            takeDown("closing the tunnel", settings.requestTimeout);
        else
            setStatus("disconnected");
    }

    // Works through configuration, name lookups, helper connection, "up" request and, in proxy
    // mode, the local listener. Everything collects in next, and the member session is set in the
    // last line, so an early return leaves no session behind. Success still means "connecting";
    // pollStats() reports the connection.
    void start(const std::string &config)
    {
        if (session)
            takeDown("closing the previous tunnel for a new configuration", settings.requestTimeout);
        setStatus("connecting");
        ConfigReading reading = readConfig(config);
        if (!reading.plan) {
            invalid("invalid configuration: " + reading.error);
            return;
        }
        auto next = std::make_unique<Session>();
        next->plan = std::move(*reading.plan);
        // This reference outlives the move of next into session: the move passes on the pointer,
        // and the Session stays where it is on the heap.
        const TunnelPlan &plan = next->plan;
        setSecrets(&plan);
        for (const std::string &note : plan.notes)
            driverLog(note);

        Json peers = Json::array();
        for (const PeerPlan &peer : plan.peers) {
            // The helper is given addresses, so a peer's host name is looked up here and the first
            // result is used. One unresolvable peer fails the whole start, unlike a direct domain
            // below, which is merely skipped.
            std::string address = peer.host;
            if (!IpAddress::parse(address)) {
                std::string error;
                auto found = settings.resolver(peer.host, error);
                if (found.empty()) {
                    invalid("cannot resolve the peer " + peer.host + ": " + error);
                    return;
                }
                address = found.front();
                driverLog("peer " + peer.host + " resolved to " + address);
            }
            const std::string endpoint = proxy::destinationName(address, peer.port);
            next->peers += (next->peers.empty() ? "" : ", ") + endpoint;
            Json item = {{"public_key", peer.publicKey}, {"endpoint", endpoint}, {"allowed_ips", peer.allowedIps}};
            if (!peer.preSharedKey.empty())
                item["pre_shared_key"] = peer.preSharedKey;
            if (peer.keepalive > 0)
                item["persistent_keepalive"] = peer.keepalive;
            peers.push_back(std::move(item));
        }

        // Direct ranges are kept in two forms: parsed in directNetworks, for dial() to test
        // addresses against, and as text in direct, for the helper's routes in TUN mode.
        std::vector<std::string> direct;
        for (const std::string &cidr : plan.directCidrs) {
            if (auto parsed = Cidr::parse(cidr))
                next->directNetworks.push_back(*parsed);
            direct.push_back(cidr);
        }
        if (plan.mode == TunnelPlan::Mode::Tun) {
            // Routes take addresses, so direct names are looked up now, from
            // the host, before the tunnel changes where lookups go.
            for (const std::string &domain : plan.directDomains) {
                std::string error;
                auto found = settings.resolver(domain, error);
                if (found.empty()) {
                    driverLog("direct domain " + domain + " could not be resolved (" + error
                              + "): its traffic goes through the tunnel");
                    continue;
                }
                std::string joined;
                for (const std::string &address : found) {
                    auto cidr = Cidr::parse(address);
                    if (!cidr)
                        continue;
                    const std::string text = cidr->text();
                    // Two domains may share an address, or one may already be listed as a range;
                    // each text is sent once. The log line still names every address that parsed.
                    if (std::find(direct.begin(), direct.end(), text) == direct.end())
                        direct.push_back(text);
                    joined += (joined.empty() ? "" : ", ") + address;
                }
                driverLog("direct domain " + domain + ": " + joined);
            }
        }

        const std::string path = settings.socketPath.empty() ? protocol::socketPath() : settings.socketPath;
        std::string error;
        next->helper = HelperConnection::open(path, error);
        if (!next->helper) {
            invalid("tunnel helper not available at " + path + " (" + error
                    + "): install and start corvanet-tunnel-helper.socket");
            return;
        }

        const bool tun = plan.mode == TunnelPlan::Mode::Tun;
        // nlohmann::json turns a braced list of pairs that start with a string into an object.
        // "direct" is empty in proxy mode because there dial() makes that choice itself.
        Json up = {{"op", "up"},
                   {"mode", tun ? "tun" : "proxy"},
                   {"interface", plan.interfaceName},
                   {"mtu", plan.mtu},
                   {"addresses", plan.addresses},
                   {"private_key", plan.privateKey},
                   {"peers", std::move(peers)},
                   {"direct", tun ? Json(direct) : Json::array()},
                   {"dns", plan.dns}};
        driverLog(std::string("bringing the tunnel up in ") + (tun ? "TUN" : "system-proxy") + " mode on "
                  + plan.interfaceName + " with peer " + next->peers);
        // Passing wakeFd lets a submit() or the destructor interrupt this wait, which may
        // otherwise last for upTimeout, 30 s by default.
        HelperConnection::Answer answer = next->helper->request(up, settings.upTimeout, wakeFd.get());
        switch (answer.outcome) {
        case HelperConnection::Answer::Outcome::Answered:
            break;
        case HelperConnection::Answer::Outcome::Cancelled:
            // The next command takes over; dropping the connection makes the
            // helper undo whatever it had done.
            driverLog("connection attempt abandoned");
            // The status stays "connecting" here, since the command that caused the cancellation
            // sets its own when run() picks it up.
            setSecrets(nullptr);
            return;
        case HelperConnection::Answer::Outcome::TimedOut:
            invalid("the tunnel helper did not bring the tunnel up within " + secondsText(settings.upTimeout));
            return;
        case HelperConnection::Answer::Outcome::Broken:
            invalid("the tunnel helper failed while bringing the tunnel up: " + answer.problem);
            return;
        }
        // Copied before the result is checked, so the engine's own lines are kept for a failed
        // start too.
        engineLogFrom(answer.body);
        if (!answer.ok()) {
            invalid("the tunnel helper could not bring the tunnel up: " + answer.error());
            return;
        }

        // Only proxy mode needs a local listener.
        if (!tun) {
            proxy::MixedInbound::Hooks hooks;
            hooks.log = [this](const std::string &line) { engineLog(line); };
            // The hook keeps a raw pointer, which stays valid when next is moved into session. It
            // must not be used after the Session is gone, so takeDown() stops the inbound before
            // the reset.
            Session *s = next.get();
            hooks.dial = [this, s](const std::string &host, std::uint16_t port, int cancelFd) {
                // Exceptions become an ordinary failed dial with EIO, so they do not reach the
                // proxy code that called the hook.
                try {
                    return dial(*s, host, port, cancelFd);
                } catch (const std::exception &error) {
                    proxy::DialResult failed;
                    failed.error = EIO;
                    failed.message = std::string("internal error: ") + error.what();
                    return failed;
                }
            };
            next->inbound = std::make_unique<proxy::MixedInbound>(plan.inboundTag, std::move(hooks));
            // start() returns an empty text on success and the reason otherwise. On failure the
            // inbound goes first, as its hook uses the helper, and then the helper is asked to
            // take down the tunnel it has just brought up.
            if (std::string failed = next->inbound->start(plan.listen, plan.listenPort); !failed.empty()) {
                next->inbound.reset();
                next->helper->request({{"op", "down"}}, settings.requestTimeout);
                invalid("cannot listen on " + proxy::destinationName(plan.listen, plan.listenPort) + ": " + failed);
                return;
            }
            // Done after the listener has started, so the desktop is not pointed at a port that
            // nothing serves yet. The factory may return null, in which case the desktop's setting
            // is left alone.
            if (plan.setSystemProxy) {
                next->systemProxy = settings.systemProxy();
                if (next->systemProxy)
                    driverLog(next->systemProxy->apply(plan.listen, plan.listenPort));
            }
        }

        const auto now = Clock::now();
        // Due at once, so the first statistics request follows in the next round of run().
        next->nextPoll = now;
        next->nextNotice = now + settings.firstSilenceNotice;
        next->samples.clear();
        // The helper may report another interface name than the one asked for; its answer wins in
        // the log line.
        std::string interface = plan.interfaceName;
        if (auto it = answer.body.find("interface"); it != answer.body.end() && it->is_string())
            interface = it->get<std::string>();
        driverLog("tunnel is up on " + interface + "; waiting for the first handshake with peer " + next->peers);
        session = std::move(next);
    }

    // Asks the helper for totals, updates the rates and watches for the first handshake. The
    // request is not tied to wakeFd, so a command arriving meanwhile waits for the reply or for
    // requestTimeout.
    void pollStats()
    {
        Session &s = *session;
        HelperConnection::Answer answer = s.helper->request({{"op", "stats"}}, settings.requestTimeout);
        if (answer.outcome != HelperConnection::Answer::Outcome::Answered) {
            // lost() destroys the session that s refers to, so the function must return right
            // after it, here and below.
            lost(answer.outcome == HelperConnection::Answer::Outcome::TimedOut
                     ? "the tunnel helper stopped answering"
                     : answer.problem);
            return;
        }
        engineLogFrom(answer.body);
        if (!answer.ok()) {
            lost("the tunnel helper reports: " + answer.error());
            return;
        }
        const auto now = Clock::now();
        updateRates(s, now, counter(answer.body, "tx"), counter(answer.body, "rx"));
        if (!s.connected && counter(answer.body, "handshake_ms") > 0) {
            s.connected = true;
            {
                // Both change under one lock, so a report that says "connected" also has its start
                // time. The duration thus counts from the handshake, not from the "up".
                std::lock_guard lock(mutex);
                connectedAt = now;
                statusText = "connected";
            }
            driverLog("handshake with peer " + s.peers + " completed: connected");
        } else if (!s.connected && now >= s.nextNotice) {
            driverLog("no handshake with peer " + s.peers + " yet: the peer does not answer");
            s.nextNotice = now + settings.silenceNoticeRepeat;
        }
        s.nextPoll = now + settings.statsInterval;
    }

    // Bytes per second over the last rate window, from the engine's totals.
    void updateRates(Session &s, Clock::time_point now, std::uint64_t tx, std::uint64_t rx)
    {
        s.samples.push_back({now, tx, rx});
        // Drops the oldest sample while the next one is still at least a window old. Polling every
        // 500 ms with a 1000 ms window, the sample taken at 1500 ms removes the one from 0, and
        // the base becomes the one from 500. Two samples are kept in any case, so there is a base
        // even when polls are further apart than the window.
        while (s.samples.size() > 2 && now - s.samples[1].at >= settings.rateWindow)
            s.samples.pop_front();
        const Sample &base = s.samples.front();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - base.at).count();
        std::uint64_t sent = 0, received = 0;
        // The first sample is its own base, giving 0 ms and a rate of 0 instead of a division by
        // zero. A total that went backwards also gives 0, as the unsigned difference would wrap.
        // Example: 20000 to 70000 bytes in 1000 ms is 50000 bytes per second.
        if (ms > 0) {
            sent = tx >= base.tx ? (tx - base.tx) * 1000 / static_cast<std::uint64_t>(ms) : 0;
            received = rx >= base.rx ? (rx - base.rx) * 1000 / static_cast<std::uint64_t>(ms) : 0;
        }
        std::lock_guard lock(mutex);
        sentRate = sent;
        receivedRate = received;
    }

    // For a tunnel that ended without a command. It logs the reason itself, hence the null passed
    // to takeDown().
    void lost(const std::string &why)
    {
        driverLog(why + ": the tunnel is down");
        takeDown(nullptr, settings.requestTimeout);
    }

    // Needs a session and leaves none. A null why means the caller has already logged the reason.
    // Used for closing, replacing, losing and unloading, with downTimeout limiting the wait for
    // the helper's answer.
    void takeDown(const char *why, std::chrono::milliseconds downTimeout)
    {
        setStatus("disconnecting");
        if (why)
            driverLog(why);
        Session &s = *session;
        // The inbound stops first, since its dials ask the same helper connection for sockets, and
        // the helper is about to be told to remove the tunnel.
        if (s.inbound)
            s.inbound->stop();
        if (s.systemProxy)
            if (std::string line = s.systemProxy->restore(); !line.empty())
                driverLog(line);
        // A broken connection cannot carry a request; the reset below is then all that is left to
        // do.
        if (!s.helper->broken()) {
            HelperConnection::Answer answer = s.helper->request({{"op", "down"}}, downTimeout);
            if (answer.outcome == HelperConnection::Answer::Outcome::Answered)
                engineLogFrom(answer.body);
            if (!answer.ok())
                driverLog("the tunnel helper did not confirm taking the tunnel down (" + answer.error()
                          + "); closing the connection makes it clean up");
        }
        // Invalidates s and drops the helper connection. The secrets are cleared after the
        // helper's last lines have been logged.
        session.reset();
        setSecrets(nullptr);
        {
            // One lock for all four, so no report combines "disconnected" with an old duration or
            // rate.
            std::lock_guard lock(mutex);
            connectedAt.reset();
            sentRate = 0;
            receivedRate = 0;
            statusText = "disconnected";
        }
        driverLog("disconnected");
    }

    // The proxy's outgoing side: direct destinations from the host, all
    // others through a socket the helper opens inside the tunnel's namespace.
    proxy::DialResult dial(Session &s, const std::string &host, std::uint16_t port, int cancelFd)
    {
        // One deadline for all addresses: a host with several gets dialTimeout in total for
        // connecting, not once for each.
        const auto deadline = Clock::now() + settings.dialTimeout;
        const bool literal = IpAddress::parse(host).has_value();
        const std::string name = literal ? std::string() : normalDomain(host);
        const auto &domains = s.plan.directDomains;
        const bool directName = !name.empty() && std::find(domains.begin(), domains.end(), name) != domains.end();

        proxy::DialResult result;
        // Labelled as the tunnel until a direct socket has actually connected.
        result.outbound = "wireguard[" + s.plan.endpointTag + "]";
        std::vector<std::string> addresses;
        if (literal) {
            addresses.push_back(host);
        } else {
            std::string error;
            addresses = settings.resolver(name.empty() ? host : name, error);
            if (addresses.empty()) {
                result.error = EHOSTUNREACH;
                result.message = "lookup failed: " + error;
                return result;
            }
        }
        for (const std::string &text : addresses) {
            auto ip = IpAddress::parse(text);
            sockaddr_storage address;
            socklen_t length = 0;
            // Addresses that do not parse or are neither IPv4 nor IPv6 are skipped without setting
            // an error; the check after the loop covers the case where none was left.
            if (!ip || !fillAddress(*ip, port, address, length))
                continue;
            const bool direct = directName
                || std::any_of(s.directNetworks.begin(), s.directNetworks.end(),
                               [&](const Cidr &net) { return net.contains(*ip); });
            sys::Fd fd;
            if (direct) {
                fd.reset(::socket(ip->family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
                if (!fd.valid()) {
                    result.error = errno;
                    result.message = std::strerror(errno);
                    continue;
                }
            } else {
                // The request names the family as 4 or 6 instead of the system's AF_ constants.
                // Other families were skipped above.
                const int family = ip->family == AF_INET ? 4 : 6;
                HelperConnection::Answer answer =
                    s.helper->request({{"op", "socket"}, {"family", family}}, settings.requestTimeout, cancelFd);
                if (!answer.ok() || !answer.fd.valid() || !isStreamSocketOf(answer.fd.get(), ip->family)) {
                    result.error = ENETUNREACH;
                    result.message = "no socket in the tunnel: "
                        + (answer.ok() ? std::string("the helper sent no usable socket") : answer.error());
                    // A cancelled dial ends here. Other failures move on to the next address,
                    // which may be of a family the tunnel does support.
                    if (answer.outcome == HelperConnection::Answer::Outcome::Cancelled)
                        return result;
                    continue;
                }
                fd = std::move(answer.fd);
            }
            result.error =
                proxy::connectWithin(fd.get(), reinterpret_cast<const sockaddr *>(&address), length, cancelFd, deadline);
            if (result.error == 0) {
                result.fd = fd.release();
                if (direct)
                    result.outbound = "direct[direct]";
                result.message.clear();
                return result;
            }
            result.message = std::strerror(result.error);
            // After a cancellation nobody waits for the result, and after a timeout no further
            // address is tried. Other errors, such as a refused connection, lead on to the next
            // one.
            if (result.error == ETIMEDOUT || result.error == ECANCELED)
                break;
        }
        // An empty message means that no address got as far as a socket attempt.
        if (result.message.empty()) {
            result.error = EHOSTUNREACH;
            result.message = "no usable address";
        }
        return result;
    }

    DriverSettings settings;

    // Guards the fields down to receivedRate, and the start of the thread in submit().
    mutable std::mutex mutex;
    std::deque<Command> commands;
    bool quit = false;
    std::string statusText = "disconnected";
    std::vector<std::string> driverLines;
    std::deque<std::string> engineLines;
    std::optional<Clock::time_point> connectedAt;
    std::uint64_t sentRate = 0;
    std::uint64_t receivedRate = 0;
    std::thread thread;

    // Separate from mutex, so log lines can be stripped of secrets before the shared state is
    // locked.
    mutable std::mutex secretsMutex;
    std::vector<std::string> secretTexts;

    sys::Fd wakeFd;
    std::unique_ptr<Session> session; // driver thread only
};

Driver::Driver(DriverSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Driver::~Driver() = default;

// Returns once the command is queued; whether the start worked shows up later in status() and in
// the log.
void Driver::connect(std::string config)
{
    impl_->submit({Command::Kind::Connect, std::move(config)});
}

void Driver::close()
{
    impl_->submit({Command::Kind::Close, {}});
}

std::string Driver::status() const
{
    return impl_->currentStatus();
}

std::string Driver::netInfo()
{
    return impl_->takeNetInfo();
}

} // namespace tunnel::core

/*
 * Lets driver tests run quickly and without touching the machine's settings. fastSettings hands
 * the driver short intervals, a fixed host table and a factory for proxies that write into a
 * SystemProxyRecord shared with the test. CoreWatch sits on the other side: it calls a function
 * that returns the driver's state as JSON and collects statuses, log lines and contract breaks
 * from each answer. The waitFor methods repeat that poll until a condition holds, so the log is
 * gathered while a test waits.
 */
#pragma once
// Driving the tunnel core's driver in tests: short intervals, a resolver
// that needs no DNS, a system proxy that only records, and a watcher that
// polls the driver as the client does and keeps every log line it saw.

#include "Driver.h"
#include "FakeHelper.h"
#include "tunnel/SocketFixtures.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <map>

namespace tunneltest {

// Names the driver tests resolve; everything else fails like an unknown host.
inline std::vector<std::string> resolveForTests(const std::string &host, std::string &error)
{
    // "vpn.example" has only an IPv6 address and "line.example" has one of each family, so both
    // cases can be tested. `error` is written only for an unknown host.
    static const std::map<std::string, std::vector<std::string>> known = {
        {"line.example", {"192.0.2.10", "2001:db8::10"}},
        {"vpn.example", {"2001:db8::1"}},
        {"named.test", {"127.0.0.1"}},
        {"localhost", {"127.0.0.1"}},
    };
    auto it = known.find(host);
    if (it == known.end()) {
        error = "Name or service not known";
        return {};
    }
    return it->second;
}

// Outlives the proxies that write to it, so a test can still read the calls after the driver has
// destroyed its proxy. `made` counts how often the factory ran, even if apply was never called.
struct SystemProxyRecord {
    std::mutex mutex;
    std::vector<std::string> calls; // "apply 127.0.0.1:1080", "restore"
    int made = 0;

    // Returns a copy made under the lock, as the proxies may add calls from another thread.
    std::vector<std::string> taken()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Holds only a reference to the record, which therefore has to live longer than the proxy.
class RecordingSystemProxy : public tunnel::core::SystemProxy {
public:
    explicit RecordingSystemProxy(SystemProxyRecord &record) : record_(record) {}
    std::string apply(const std::string &host, std::uint16_t port) override
    {
        std::lock_guard lock(record_.mutex);
        record_.calls.push_back("apply " + host + ":" + std::to_string(port));
        return "test proxy set to " + host + ":" + std::to_string(port);
    }
    std::string restore() override
    {
        std::lock_guard lock(record_.mutex);
        record_.calls.push_back("restore");
        return "test proxy restored";
    }

private:
    SystemProxyRecord &record_;
};

// The factory keeps a reference to `proxies`, so the record must outlive the returned settings and
// whatever driver uses them.
inline tunnel::core::DriverSettings fastSettings(const std::string &socketPath, SystemProxyRecord &proxies)
{
    using std::chrono::milliseconds;
    tunnel::core::DriverSettings settings;
    settings.socketPath = socketPath;
    // The rate window spans ten statistics intervals: 200 ms against 20 ms.
    settings.statsInterval = milliseconds(20);
    settings.rateWindow = milliseconds(200);
    settings.firstSilenceNotice = milliseconds(100);
    settings.silenceNoticeRepeat = milliseconds(150);
    settings.upTimeout = milliseconds(10000);
    settings.requestTimeout = milliseconds(1000);
    settings.dialTimeout = milliseconds(2000);
    settings.resolver = resolveForTests;
    // Never the desktop's own setting from a test.
    settings.systemProxy = [&proxies]() -> std::unique_ptr<tunnel::core::SystemProxy> {
        {
            std::lock_guard lock(proxies.mutex);
            ++proxies.made;
        }
        return std::make_unique<RecordingSystemProxy>(proxies);
    };
    return settings;
}

// Polls like the client: every member must be a text; logs accumulate.
class CoreWatch {
public:
    explicit CoreWatch(std::function<std::string()> netInfo) : netInfo_(std::move(netInfo)) {}

    // One poll; false when the answer breaks the contract.
    bool poll()
    {
        const std::string text = netInfo_();
        // Parsing with exceptions off gives a discarded value for broken text; it is not an
        // object, so the next check catches it too.
        nlohmann::json info = nlohmann::json::parse(text, nullptr, false);
        if (!info.is_object()) {
            problems << "not a JSON object: " + QString::fromStdString(text);
            return false;
        }
        for (auto it = info.begin(); it != info.end(); ++it)
            if (!it->is_string())
                problems << "member " + QString::fromStdString(it.key()) + " is not a text";
        last = info;
        const QString current = QString::fromStdString(info.value("status", std::string()));
        // Only changes are stored: answers "a", "a", "b" leave two entries, which lets a test
        // compare the sequence without depending on how often it polled.
        if (statuses.isEmpty() || statuses.last() != current)
            statuses << current;
        // Splitting an empty text would give one empty line, so polls without news are skipped.
        if (const std::string log = info.value("log", std::string()); !log.empty())
            for (const QString &line : QString::fromStdString(log).split('\n'))
                logLines << line;
        if (const std::string engine = info.value("singboxLog", std::string()); !engine.empty())
            for (const QString &line : QString::fromStdString(engine).split("-sLog-"))
                engineLines << line;
        // Problems are never removed here, so after one break each later poll is false as well and
        // the waits below run into their limit.
        return problems.isEmpty();
    }

    QString status() const { return QString::fromStdString(last.value("status", std::string())); }
    // A missing member gives -1, while a text that does not start with a number makes stoll throw.
    // Like status(), it needs an earlier poll that stored an object, because value() throws on the
    // null that `last` starts with.
    long long number(const char *member) const { return std::stoll(last.value(member, std::string("-1"))); }

    bool waitForStatus(const QString &status, std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
    {
        return waitUntil([&] { return poll() && this->status() == status; }, limit);
    }

    bool waitForLog(const QString &part, std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
    {
        // Searches all lines gathered so far, so a line seen before this call also satisfies the
        // wait.
        return waitUntil([&] { return poll() && logContains(part); }, limit);
    }

    bool logContains(const QString &part) const { return countLog(part) > 0; }
    int countLog(const QString &part) const
    {
        int n = 0;
        for (const QString &line : logLines)
            n += line.contains(part) ? 1 : 0;
        return n;
    }
    QString allLog() const { return logLines.join("\n") + "\n" + engineLines.join("\n"); }

    QStringList statuses;
    QStringList logLines;
    QStringList engineLines;
    QStringList problems;
    nlohmann::json last;

private:
    std::function<std::string()> netInfo_;
};

} // namespace tunneltest

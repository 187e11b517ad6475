#include "ui/screens/serverlist/LatencyProbe.h"

#include "core/tunnel/AccessServerClient.h"
#include "core/util/OwnedSleep.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>

namespace corvanet {

// Shared with the running requests, which may end after the probe is gone.
struct LatencyProbe::State {
    bool running = false;
    QHash<QString, int> results;
};

LatencyProbe::LatencyProbe(AccessServerClient &client, const Timing &timing, QObject *parent)
    : QObject(parent), m_client(client), m_timing(timing), m_state(std::make_shared<State>())
{
}

LatencyProbe::~LatencyProbe()
{
    stop();
}

namespace {

QCoro::Task<> probeOnce(AccessServerClient &client, std::shared_ptr<LatencyProbe::State> state, ServerItem line)
{
    QElapsedTimer clock;
    clock.start();
    const QUrl url = AccessServerClient::buildUrl(line.server, line.wgPort, QStringLiteral("/"), {});
    AccessRequestOptions options;
    options.caCertificate = line.caCertificate;
    try {
        co_await client.get(url, options);
    } catch (...) {
        // A failure is an ending like any other: its time is the result.
    }
    state->results.insert(line.server, int(clock.elapsed()));
}

// Sleeps on the probe: its end (which stops it) ends the sleep at once.
QCoro::Task<> cycle(LatencyProbe *probe, AccessServerClient &client, std::shared_ptr<LatencyProbe::State> state,
                    QList<ServerItem> lines, milliseconds period)
{
    while (state->running) {
        for (const ServerItem &line : std::as_const(lines))
            probeOnce(client, state, line); // not waited for
        co_await sleepWhileAlive(probe, period);
    }
}

} // namespace

void LatencyProbe::start(QList<ServerItem> lines)
{
    stop();
    // A fresh state, so a cycle still sleeping from an earlier start ends.
    auto previous = m_state;
    m_state = std::make_shared<State>();
    m_state->results = previous->results;
    m_state->running = true;
    cycle(this, m_client, m_state, std::move(lines), m_timing.latencyProbe);
}

void LatencyProbe::stop()
{
    m_state->running = false;
}

bool LatencyProbe::isRunning() const
{
    return m_state->running;
}

QHash<QString, int> LatencyProbe::results() const
{
    return m_state->results;
}

} // namespace corvanet

#pragma once

#include "core/tunnel/ServerItem.h"
#include "core/util/Timing.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace corvanet {

class AccessServerClient;

// Measures how long each line's access server takes to answer a plain GET of
// "/": every Timing::latencyProbe a new request per line, not waiting for the
// previous ones. Any ending counts (an answer of any status, an error, a
// time-out); the one that ends later writes last. Lines with the same host
// share one result.
class LatencyProbe : public QObject {
    Q_OBJECT
public:
    LatencyProbe(AccessServerClient &client, const Timing &timing, QObject *parent = nullptr);
    ~LatencyProbe() override;

    // Probes `lines` (fixed from now on) until stop().
    void start(QList<ServerItem> lines);
    // Ends the cycle at its next step; requests still running finish unseen.
    void stop();
    bool isRunning() const;

    // Host -> whole milliseconds of the latest request that ended.
    QHash<QString, int> results() const;

    // What the probe shares with its running requests.
    struct State;

private:
    AccessServerClient &m_client;
    const Timing &m_timing;
    std::shared_ptr<State> m_state;
};

} // namespace corvanet

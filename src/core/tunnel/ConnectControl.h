#pragma once

#include "core/tunnel/ServerItem.h"
#include "core/tunnel/VpnTypes.h"
#include "core/util/Json.h"
#include "core/util/Timing.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace corvanet {

class Api;
class AppCheck;
class AppLogger;
class ConfigCache;
class ConnectRecord;
class Servers;
class UiPort;
class UserInfo;
class VpnHandler;

// The connect screen's logic without widgets: it owns the state the screen
// shows and every rule of a connection. The shown state follows only what the
// core reports through the polls; presses and line switches only make calls
// (allocate, configure, connect, close).
//
// Besides the shown state the control is always in exactly one Phase of its
// own. Every press, line switch, refresh and core report is a transition from
// the current phase; the waits that outlive a transition (the switch's release
// and pause, the refresh's gap, a preparation) act afterwards only if their
// phase is still the one they entered, so a later user action always wins.
//
// One instance lives as long as its screen: start() when the screen is first
// shown, stop() when it goes away (the destructor stops it too).
class ConnectControl : public QObject {
    Q_OBJECT
public:
    // The screen side, looked up when a message is due; null shows nothing.
    using UiProvider = std::function<UiPort *()>;

    struct Services {
        VpnHandler &vpn;
        ConfigCache &configCache;
        AppCheck &appCheck;
        Servers &servers;
        ConnectRecord &connectRecord;
        Api &api;
        UserInfo &userInfo;
        AppLogger &logger;
        const Timing &timing;
        UiProvider ui;
        // The network diagnostics; run only while the control is started.
        std::function<void()> diagnostics;
    };

    // What the control itself is doing.
    enum class Phase {
        Idle,            // nothing under way
        Preparing,       // a press prepares a connection until it is handed to the core or given up
        Closing,         // the control asked the core to close and waits for "disconnected"
        SwitchClosing,   // a line switch closed the tunnel and waits for "disconnected"
        SwitchReleasing, // the old line's session is being released, then the pause before the new line
        Restarting,      // a refresh closed the tunnel and connects it again after the gap, same session
        HandedOver,      // a configuration went to the core; until it reports taking it up (or a time-out)
    };

    explicit ConnectControl(Services services, QObject *parent = nullptr);
    ~ConnectControl() override;

    // The screen was shown: profile refresh, configuration cache, polling, the
    // two loops, the core's state; diagnostics once after Timing::diagnosticsFirst.
    void start();
    // The screen goes away: polling and loops stop, the tunnel is closed, and
    // whatever was under way gives up.
    void stop();
    bool isActive() const { return m_active; }

    // The connect button (both directions). Ignored while an earlier press is
    // still preparing its connection.
    QCoro::Task<> pressButton();
    // A line was chosen in the picker or on the line selection screen.
    // Nothing for an absent or unchanged choice, or while the button is loading.
    void switchLine(const std::optional<QString> &sn);
    // One event map of a poll. Throws std::invalid_argument for a member of
    // the wrong type or a counter that is not a whole number.
    void dispatch(const Json &event);

    // Shown state.
    VpnStatus status() const { return m_status; }
    const QString &selectedSn() const { return m_selectedSn; }
    int hours() const { return m_hours; }
    int minutes() const { return m_minutes; }
    int seconds() const { return m_seconds; }
    qint64 upRate() const { return m_upRate; }
    qint64 downRate() const { return m_downRate; }
    // The connect button shows its spinner.
    bool isLoading() const { return m_loading; }

    Phase phase() const { return m_phase; }
    // From a press until its connection was handed to the core or given up.
    bool isPreparing() const { return m_phase == Phase::Preparing; }
    // A line switch while connected waits for the core's "disconnected".
    bool switchPending() const { return m_phase == Phase::SwitchClosing; }
    // A configuration refresh is restarting the tunnel.
    bool reloading() const { return m_phase == Phase::Restarting; }
    bool checkLoopOn() const { return m_checkLoopOn; }
    bool refreshLoopOn() const { return m_refreshLoopOn; }
    // How many configurations this control has handed to the core.
    quint64 handedToCore() const { return m_handed; }

signals:
    // Any of the shown values changed.
    void changed();

private:
    // A session on a line's access server, as needed to release it.
    struct Allocation {
        ServerItem server;
        QString vpnUserName;
        QString sessionId;
    };

    quint64 enter(Phase phase);
    bool owns(Phase phase, quint64 serial) const { return m_phase == phase && m_phaseSerial == serial; }
    QCoro::Task<> prepareConnection();
    void endPreparation(quint64 serial);
    QCoro::Task<> onStatus(EventMessage event);
    QCoro::Task<> finishSwitch();
    void requestClose();
    void leaveRestart();
    void handToCore(const QString &config);
    void endHandOver(bool release);
    void switchDuringRestart();
    void releaseLater(std::optional<Allocation> allocation);
    QCoro::Task<> checkLoop(quint64 generation);
    QCoro::Task<> refreshLoop(quint64 generation);
    void onServersChanged();
    void setStatus(VpnStatus status);
    void setLoading(bool loading);
    void setCounters(qint64 up, qint64 down, int h, int m, int s);
    bool mayRefresh() const;
    void closeTunnel();
    void runDiagnosticsAfter(milliseconds delay);
    void showError(const QString &zh, const QString &en);
    void showAppCheckFailure(const QStringList &processNames);

    Services m_s;
    bool m_active = false;
    bool m_firstDiagnosticsScheduled = false;
    quint64 m_generation = 0; // counts stop(): loops and waits of an earlier showing end when it changes

    QString m_selectedSn;
    int m_hours = 0;
    int m_minutes = 0;
    int m_seconds = 0;
    qint64 m_upRate = 0;
    qint64 m_downRate = 0;
    VpnStatus m_status = VpnStatus::disconnected;
    bool m_checkLoopOn = false;
    bool m_refreshLoopOn = false;
    bool m_loading = false;

    Phase m_phase = Phase::Idle;
    quint64 m_phaseSerial = 0; // counts transitions, so a wait can tell whether its phase is still current
    quint64 m_handed = 0;
    // The session of the tunnel last handed to the core (or found running at
    // start); released once when the core reports "disconnected".
    std::optional<Allocation> m_tunnelAllocation;
    // What a line switch took over from the old connection.
    std::optional<Allocation> m_switchAllocation;
    quint64 m_handedAtSwitch = 0;
    // The configuration in hand-over restarts a tunnel the user had up.
    bool m_handOverRestarts = false;
};

QString toString(ConnectControl::Phase phase);

// A counter of the core ("sent", "received", "duration"): a decimal whole
// number; "0" when absent. Throws std::invalid_argument for anything else.
qint64 parseCoreCounter(const std::optional<QString> &text);

} // namespace corvanet

#include "core/tunnel/ConnectControl.h"

#include "core/api/Api.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "core/storage/UserInfo.h"
#include "core/tunnel/AppCheck.h"
#include "core/tunnel/ConfigCache.h"
#include "core/tunnel/ConnectRecord.h"
#include "core/tunnel/Servers.h"
#include "core/tunnel/VpnHandler.h"
#include "core/util/OwnedSleep.h"
#include "core/util/ScopeExit.h"
#include "core/util/UiPort.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace corvanet {

qint64 parseCoreCounter(const std::optional<QString> &text)
{
    if (!text)
        return 0;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    if (!ok)
        throw std::invalid_argument("not a whole number: " + text->toStdString());
    return value;
}

QString toString(ConnectControl::Phase phase)
{
    switch (phase) {
    case ConnectControl::Phase::Idle:
        return QStringLiteral("Idle");
    case ConnectControl::Phase::Preparing:
        return QStringLiteral("Preparing");
    case ConnectControl::Phase::Closing:
        return QStringLiteral("Closing");
    case ConnectControl::Phase::SwitchClosing:
        return QStringLiteral("SwitchClosing");
    case ConnectControl::Phase::SwitchReleasing:
        return QStringLiteral("SwitchReleasing");
    case ConnectControl::Phase::Restarting:
        return QStringLiteral("Restarting");
    case ConnectControl::Phase::HandedOver:
        return QStringLiteral("HandedOver");
    }
    return QString();
}

ConnectControl::ConnectControl(Services services, QObject *parent) : QObject(parent), m_s(std::move(services))
{
    m_selectedSn = m_s.servers.storedServerSn();
    connect(&m_s.servers, &Servers::changed, this, &ConnectControl::onServersChanged);
}

ConnectControl::~ConnectControl()
{
    disconnect(&m_s.servers, nullptr, this, nullptr);
    // The screen that shows this control is being destroyed around it.
    blockSignals(true);
    try {
        stop();
    } catch (...) {
        // stop() reports its own failures; nothing may escape a destructor.
    }
}

quint64 ConnectControl::enter(Phase phase)
{
    m_phase = phase;
    return ++m_phaseSerial;
}

void ConnectControl::start()
{
    if (m_active)
        return;
    m_active = true;
    const quint64 generation = m_generation;

    detach(m_s.userInfo.fetchUserInfo(), m_s.logger);
    detach(m_s.configCache.init(), m_s.logger);

    QPointer<ConnectControl> self(this);
    m_s.vpn.listenerSet([self](const Json &event) {
        if (self)
            self->dispatch(event);
    });
    m_s.servers.watch(this);
    onServersChanged(); // a list that is already there counts as arrived

    m_checkLoopOn = true;
    detach(checkLoop(generation), m_s.logger);
    m_refreshLoopOn = true;
    detach(refreshLoop(generation), m_s.logger);

    try {
        setStatus(m_s.vpn.getVpnStatus());
    } catch (const std::exception &err) {
        m_s.logger.reportError(QString::fromUtf8(err.what()));
    }
    // A tunnel still running from before belongs to the latest allocation.
    if (m_status != VpnStatus::disconnected && !m_tunnelAllocation && m_s.configCache.currentServer()
        && m_s.configCache.currentKey() && !m_s.configCache.isReleased(m_s.configCache.currentKey()->session_id)) {
        const std::optional<UserInfoType> &user = m_s.configCache.currentUser();
        m_tunnelAllocation = Allocation{*m_s.configCache.currentServer(),
                                        user ? user->vpnUserName : m_s.userInfo.value().vpnUserName,
                                        m_s.configCache.currentKey()->session_id};
    }

    if (!m_firstDiagnosticsScheduled) {
        m_firstDiagnosticsScheduled = true;
        runDiagnosticsAfter(m_s.timing.diagnosticsFirst);
    }
}

void ConnectControl::stop()
{
    if (!m_active)
        return;
    m_active = false;
    ++m_generation;
    m_s.vpn.listenerCancel();
    m_checkLoopOn = false;
    m_refreshLoopOn = false;
    enter(Phase::Idle); // whatever waits gives up: no restart, no reconnection
    setLoading(false);
    closeTunnel(); // also drops a connect still waiting for its delay
    // No status handler will see the core's "disconnected" any more: the
    // sessions of the tunnel and of a pending switch go back now, or they
    // would count against the user's connection limit until they expire.
    releaseLater(std::exchange(m_tunnelAllocation, std::nullopt));
    releaseLater(std::exchange(m_switchAllocation, std::nullopt));
    m_s.servers.unwatch(this);
}

QCoro::Task<> ConnectControl::pressButton()
{
    // A connection on its way to the core counts as prepared until the core
    // takes it up: a second "Connect" would allocate a second session.
    if (m_phase == Phase::Preparing || (m_phase == Phase::HandedOver && m_status == VpnStatus::disconnected))
        co_return;
    if (m_status != VpnStatus::disconnected) {
        // The allocation is released once the core reports "disconnected".
        requestClose();
        co_return;
    }
    // "Connect" while a refresh waits to restart, or while a switch releases
    // the old line: the user's connection takes over from either.
    if (m_phase == Phase::Restarting)
        leaveRestart();
    co_await prepareConnection();
}

QCoro::Task<> ConnectControl::prepareConnection()
{
    QPointer<ConnectControl> self(this);
    const quint64 generation = m_generation;
    const quint64 serial = enter(Phase::Preparing);
    // Process-wide services outlive the control; a session allocated for a
    // screen that has gone is released through them.
    ConfigCache &configCache = m_s.configCache;
    AppLogger &logger = m_s.logger;
    const auto alive = [&] { return self && m_active && m_generation == generation; };

    const ScopeExit end([self, serial] {
        if (self)
            self->endPreparation(serial);
    });

    const AppCheckResult app = co_await m_s.appCheck.check();
    if (!alive())
        co_return;
    if (!app.passed) {
        showAppCheckFailure(app.processNames);
        co_return;
    }

    setLoading(true);
    co_await m_s.api.getConnectCount();
    if (!alive())
        co_return;
    m_s.connectRecord.updateRecord();

    const QList<ServerItem> lines = co_await m_s.servers.getServerListAndUpdate();
    if (!alive())
        co_return;
    if (lines.isEmpty()) {
        showError(QStringLiteral("暂无可用服务"), QStringLiteral("No service available"));
        co_return;
    }
    const ServerItem line = *Servers::pick(lines, m_selectedSn);
    const QString directList = Servers::directList(lines);
    const UserInfoType user = m_s.userInfo.value();

    std::optional<ServerConfigKey> allocated;
    const std::optional<ConfigResult> result = co_await configCache.getConfig(line, user, directList, &allocated);
    if (!alive()) {
        // Nothing is handed to the core once the screen has gone (signed out),
        // and no one else would ever release the new session.
        if (allocated)
            detach(configCache.releaseServerKey(line, user.vpnUserName, allocated->session_id), logger);
        co_return;
    }
    setLoading(false);
    if (!result) {
        // Nothing goes to the core, so no "disconnected" will release it.
        if (allocated)
            releaseLater(Allocation{line, user.vpnUserName, allocated->session_id});
        co_return;
    }

    m_s.logger.i(QStringLiteral("开始通知native端连接vpn"));
    if (allocated) {
        const Allocation now{line, user.vpnUserName, allocated->session_id};
        if (m_tunnelAllocation && m_tunnelAllocation->sessionId != now.sessionId)
            releaseLater(std::exchange(m_tunnelAllocation, std::nullopt));
        m_tunnelAllocation = now;
    }
    m_handOverRestarts = false;
    handToCore(result->config);
    m_s.servers.setStoredServerSn(line.sn);
}

void ConnectControl::endPreparation(quint64 serial)
{
    if (owns(Phase::Preparing, serial))
        enter(Phase::Idle);
    if (m_phase != Phase::Preparing) // the spinner belongs to the preparation under way
        setLoading(false);
}

void ConnectControl::switchLine(const std::optional<QString> &sn)
{
    if (m_loading || !sn || *sn == m_selectedSn)
        return;
    m_s.logger.i(QStringLiteral("切换服务：从") + m_selectedSn + QStringLiteral("到") + *sn);
    m_selectedSn = *sn;
    if (m_phase == Phase::Restarting || (m_phase == Phase::HandedOver && m_handOverRestarts)) {
        // The user had the tunnel up: the switch takes over from the refresh.
        switchDuringRestart();
        emit changed();
        return;
    }
    if (m_phase == Phase::HandedOver) {
        // Nothing is shown as connecting yet: like a pick while disconnected,
        // the pending connection is dropped, and so is its session.
        closeTunnel();
        endHandOver(true);
        emit changed();
        return;
    }
    if (m_status == VpnStatus::connected && (m_phase == Phase::Idle || m_phase == Phase::Closing)) {
        // The old connection's session goes with the switch, so whatever
        // connects meanwhile keeps its own.
        m_switchAllocation = std::exchange(m_tunnelAllocation, std::nullopt);
        m_handedAtSwitch = m_handed;
        enter(Phase::SwitchClosing);
    }
    closeTunnel(); // harmless without a tunnel
    emit changed();
}

void ConnectControl::switchDuringRestart()
{
    m_switchAllocation = std::exchange(m_tunnelAllocation, std::nullopt);
    m_handedAtSwitch = m_handed;
    closeTunnel(); // also drops the restart's connect if it still waits
    if (m_status == VpnStatus::disconnected) {
        // The core's "disconnected" has been seen already (or will not come
        // for a connect that never reached it): go on to the new line now.
        detach(finishSwitch(), m_s.logger);
    } else {
        enter(Phase::SwitchClosing);
    }
}

void ConnectControl::requestClose()
{
    switch (m_phase) {
    case Phase::Restarting:
        leaveRestart();
        break;
    case Phase::Idle:
    case Phase::Closing:
        if (m_status != VpnStatus::disconnected)
            enter(Phase::Closing); // no refresh restarts what is being closed
        break;
    case Phase::HandedOver:
        closeTunnel(); // drops the connect if it still waits for its delay
        if (m_status == VpnStatus::disconnected)
            endHandOver(true);
        else
            enter(Phase::Closing);
        return;
    case Phase::Preparing:
    case Phase::SwitchClosing:
    case Phase::SwitchReleasing:
        break; // a switch goes on to the new line
    }
    closeTunnel();
}

void ConnectControl::leaveRestart()
{
    if (m_status == VpnStatus::disconnected) {
        // The core's "disconnected" has been seen and kept the session for
        // the restart; nothing will report it again.
        enter(Phase::Idle);
        releaseLater(std::exchange(m_tunnelAllocation, std::nullopt));
    } else {
        enter(Phase::Closing); // released when the core reports "disconnected"
    }
}

void ConnectControl::handToCore(const QString &config)
{
    ++m_handed;
    const quint64 serial = enter(Phase::HandedOver);
    detach(m_s.vpn.connect(config), m_s.logger);
    // A core that never takes the configuration up (it refused it, or it
    // hangs) must not keep the session or the phase for good.
    QTimer::singleShot(m_s.timing.handOverLimit, this, [this, serial] {
        if (!owns(Phase::HandedOver, serial))
            return;
        m_s.logger.i(QStringLiteral("native端未接受连接配置"));
        endHandOver(m_status == VpnStatus::disconnected);
    });
}

void ConnectControl::endHandOver(bool release)
{
    enter(Phase::Idle);
    m_handOverRestarts = false;
    if (release)
        releaseLater(std::exchange(m_tunnelAllocation, std::nullopt));
}

void ConnectControl::releaseLater(std::optional<Allocation> allocation)
{
    if (allocation)
        detach(m_s.configCache.releaseServerKey(allocation->server, allocation->vpnUserName, allocation->sessionId),
               m_s.logger);
}

void ConnectControl::dispatch(const Json &event)
{
    const EventMessage message = EventMessage::fromJson(event);
    if (message.type == QLatin1String("status")) {
        detach(onStatus(message), m_s.logger);
    } else if (message.type == QLatin1String("flow")) {
        if (m_status == VpnStatus::connected)
            setCounters(parseCoreCounter(message.sent), parseCoreCounter(message.received), m_hours, m_minutes,
                        m_seconds);
        else
            setCounters(0, 0, m_hours, m_minutes, m_seconds);
    } else if (message.type == QLatin1String("duration")) {
        if (m_status != VpnStatus::connected) {
            setCounters(m_upRate, m_downRate, 0, 0, 0);
        } else {
            const qint64 s = parseCoreCounter(message.duration) / 1000;
            setCounters(m_upRate, m_downRate, int(s / 3600), int((s % 3600) / 60), int(s % 60));
        }
    } else if (message.type == QLatin1String("log")) {
        m_s.logger.i(QStringLiteral("<winNative>") + message.log.value_or(QStringLiteral("log")));
    } else if (message.type == QLatin1String("singboxLog")) {
        m_s.logger.iSingbox(message.singboxLog.value_or(QStringList()).join(QLatin1Char('\n')));
    }
}

QCoro::Task<> ConnectControl::onStatus(EventMessage event)
{
    const VpnStatus next = StrStuToEnumStu(event.status.value_or(QString()));
    if (m_phase == Phase::HandedOver && event.status == QLatin1String("invalid")) {
        // Refused by the core. Shown as "disconnected", which keeps the
        // session in a hand-over (or is no change at all), so give it back here.
        m_s.logger.i(QStringLiteral("native端未接受连接配置"));
        endHandOver(true);
    }
    if (next == m_status)
        co_return;
    m_s.logger.i(QStringLiteral("now: ") + toString(m_status) + QStringLiteral("  new:")
                 + event.status.value_or(QStringLiteral("null")));
    setStatus(next);

    if (next == VpnStatus::connected)
        runDiagnosticsAfter(m_s.timing.diagnosticsOnConnect);
    if (m_phase == Phase::HandedOver && (next == VpnStatus::connecting || next == VpnStatus::connected))
        endHandOver(false); // the core took it up; its reports rule from here
    if (next != VpnStatus::disconnected)
        co_return;

    setCounters(0, 0, 0, 0, 0);
    switch (m_phase) {
    case Phase::Restarting:
    case Phase::HandedOver:
        // The same session continues after the gap; a close slower than the
        // gap reports its "disconnected" after the restart's hand-over.
        co_return;
    case Phase::SwitchClosing:
        co_await finishSwitch();
        co_return;
    case Phase::Closing:
        enter(Phase::Idle);
        break;
    case Phase::Idle:
    case Phase::Preparing:
    case Phase::SwitchReleasing:
        break;
    }
    releaseLater(std::exchange(m_tunnelAllocation, std::nullopt));
}

QCoro::Task<> ConnectControl::finishSwitch()
{
    QPointer<ConnectControl> self(this);
    const quint64 generation = m_generation;
    const quint64 serial = enter(Phase::SwitchReleasing);
    const quint64 handedAtSwitch = m_handedAtSwitch;
    const std::optional<Allocation> old = std::exchange(m_switchAllocation, std::nullopt);
    if (old) {
        co_await m_s.configCache.releaseServerKey(old->server, old->vpnUserName, old->sessionId);
        if (!self)
            co_return;
    }
    co_await sleepWhileAlive(this, m_s.timing.reconnectAfterSwitch);
    // A press (the screen showed "disconnected" all along) or the screen's
    // going away has taken over meanwhile: their outcome stands.
    if (!self || !owns(Phase::SwitchReleasing, serial))
        co_return;
    enter(Phase::Idle);
    if (!m_active || m_generation != generation || m_status != VpnStatus::disconnected || m_handed != handedAtSwitch)
        co_return;
    co_await prepareConnection();
}

QCoro::Task<> ConnectControl::checkLoop(quint64 generation)
{
    QPointer<ConnectControl> self(this);
    const auto running = [&] { return self && m_checkLoopOn && m_generation == generation; };
    while (running()) {
        if (m_status == VpnStatus::connected) {
            try {
                // Both checks always run, so a failing application is noticed
                // in the same run as an invalid session.
                const bool valid = co_await m_s.configCache.checkAvailable();
                if (!running())
                    co_return;
                const AppCheckResult app = co_await m_s.appCheck.check();
                if (!running())
                    co_return;
                if (!valid) {
                    m_s.logger.i(QStringLiteral("F客户端检测不可用，网络断开"));
                    requestClose();
                } else if (!app.passed) {
                    m_s.logger.i(QStringLiteral("应用检测校验失败，网络断开"));
                    showAppCheckFailure(app.processNames);
                    requestClose();
                }
            } catch (const std::exception &err) {
                if (!self)
                    co_return;
                m_s.logger.reportError(QString::fromUtf8(err.what()));
            }
        }
        // The sleep ends early when this object goes; running() checks that.
        const milliseconds period = m_s.timing.sessionCheckLoop;
        co_await sleepWhileAlive(this, period);
    }
}

bool ConnectControl::mayRefresh() const
{
    return m_phase == Phase::Idle && !m_loading && m_status == VpnStatus::connected && m_refreshLoopOn;
}

QCoro::Task<> ConnectControl::refreshLoop(quint64 generation)
{
    QPointer<ConnectControl> self(this);
    const auto running = [&] { return self && m_refreshLoopOn && m_generation == generation; };
    while (running()) {
        if (mayRefresh()) {
            try {
                const quint64 before = m_phaseSerial;
                const quint64 handedBefore = m_handed;
                const std::optional<ConfigResult> r = co_await m_s.configCache.updateConfig(false);
                if (!running())
                    co_return;
                // Anything that happened during the request (a press, a
                // switch, a new connection) makes its configuration stale.
                if (r && r->result == 1 && mayRefresh() && m_phaseSerial == before && m_handed == handedBefore) {
                    // Same allocation: the status handler keeps the session
                    // when the core reports the restart's "disconnected".
                    const quint64 serial = enter(Phase::Restarting);
                    closeTunnel();
                    co_await sleepWhileAlive(this, m_s.timing.restartGap);
                    if (!running())
                        co_return; // the screen went away meanwhile: stay closed
                    // Only when no user action or check took over during the gap.
                    if (owns(Phase::Restarting, serial) && m_handed == handedBefore) {
                        // The restart lasts until the core takes the new configuration up.
                        handToCore(r->config);
                        m_handOverRestarts = true;
                        m_s.logger.i(QStringLiteral("配置文件更新==>>"));
                    }
                }
            } catch (const std::exception &err) {
                if (!self)
                    co_return;
                if (m_phase == Phase::Restarting)
                    enter(Phase::Idle);
                m_s.logger.reportError(QString::fromUtf8(err.what()));
            }
        }
        const milliseconds period = m_s.timing.configRefreshLoop;
        co_await sleepWhileAlive(this, period);
    }
}

void ConnectControl::onServersChanged()
{
    if (!m_active || m_s.servers.state() != Servers::State::Data)
        return;
    const QList<ServerItem> &lines = m_s.servers.list();
    if (lines.isEmpty())
        return;
    bool replaced = false;
    const bool known =
        std::any_of(lines.cbegin(), lines.cend(), [this](const ServerItem &l) { return l.sn == m_selectedSn; });
    if (!known) {
        m_selectedSn = lines.first().sn;
        replaced = true;
        emit changed();
    }
    // The chosen line is gone: end the tunnel (also one a refresh is about to
    // restart); no reconnection follows.
    if ((m_status == VpnStatus::connected || m_phase == Phase::Restarting || m_phase == Phase::HandedOver)
        && (m_selectedSn.isEmpty() || replaced))
        requestClose();
}

void ConnectControl::setStatus(VpnStatus status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit changed();
}

void ConnectControl::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit changed();
}

void ConnectControl::setCounters(qint64 up, qint64 down, int h, int m, int s)
{
    if (up == m_upRate && down == m_downRate && h == m_hours && m == m_minutes && s == m_seconds)
        return;
    m_upRate = up;
    m_downRate = down;
    m_hours = h;
    m_minutes = m;
    m_seconds = s;
    emit changed();
}

void ConnectControl::closeTunnel()
{
    try {
        m_s.vpn.disconnect();
    } catch (const std::exception &err) {
        m_s.logger.reportError(QString::fromUtf8(err.what()));
    }
}

void ConnectControl::runDiagnosticsAfter(milliseconds delay)
{
    QTimer::singleShot(delay, this, [this] {
        if (m_active && m_s.diagnostics)
            m_s.diagnostics();
    });
}

void ConnectControl::showError(const QString &zh, const QString &en)
{
    if (UiPort *ui = m_s.ui ? m_s.ui() : nullptr)
        ui->showError(ui->tr2(zh, en));
}

void ConnectControl::showAppCheckFailure(const QStringList &processNames)
{
    showError(QStringLiteral("使用app时，请确保其中之一的应用正在运行: ") + processNames.join(QLatin1Char(',')),
              QStringLiteral("When using the app, please ensure that one of the applications is running: ")
                  + processNames.join(QLatin1Char(',')));
}

} // namespace corvanet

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
#include "core/util/UiPort.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace corvanet {

namespace {

// Ends a connection attempt's preparation on every way out of it, also when
// a wait throws.
class PreparationScope {
public:
    explicit PreparationScope(ConnectControl *control, bool &preparing, std::function<void()> clearLoading)
        : m_control(control), m_preparing(preparing), m_clearLoading(std::move(clearLoading))
    {
        m_preparing = true;
    }
    ~PreparationScope()
    {
        if (!m_control)
            return;
        m_preparing = false;
        m_clearLoading();
    }
    PreparationScope(const PreparationScope &) = delete;
    PreparationScope &operator=(const PreparationScope &) = delete;

private:
    QPointer<ConnectControl> m_control;
    bool &m_preparing;
    std::function<void()> m_clearLoading;
};

} // namespace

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

ConnectControl::ConnectControl(Services services, QObject *parent) : QObject(parent), m_s(std::move(services))
{
    m_selectedSn = m_s.servers.storedServerSn();
    connect(&m_s.servers, &Servers::changed, this, &ConnectControl::onServersChanged);
}

ConnectControl::~ConnectControl()
{
    disconnect(&m_s.servers, nullptr, this, nullptr);
    try {
        stop();
    } catch (...) {
        // stop() reports its own failures; nothing may escape a destructor.
    }
}

void ConnectControl::start()
{
    if (m_active)
        return;
    m_active = true;
    const quint64 generation = ++m_generation;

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
    m_reloading = false;
    closeTunnel();
    m_s.servers.unwatch(this);
}

QCoro::Task<> ConnectControl::pressButton()
{
    if (m_preparing)
        co_return;
    if (m_status != VpnStatus::disconnected) {
        // The allocation is released once the core reports "disconnected".
        closeTunnel();
        co_return;
    }

    QPointer<ConnectControl> self(this);
    PreparationScope scope(this, m_preparing, [this] { setLoading(false); });

    const AppCheckResult app = co_await m_s.appCheck.check();
    if (!self || !m_active)
        co_return;
    if (!app.passed) {
        showAppCheckFailure(app.processNames);
        co_return;
    }

    setLoading(true);
    co_await m_s.api.getConnectCount();
    if (!self || !m_active)
        co_return;
    m_s.connectRecord.updateRecord();

    const QList<ServerItem> lines = co_await m_s.servers.getServerListAndUpdate();
    if (!self || !m_active)
        co_return;
    if (lines.isEmpty()) {
        showError(QStringLiteral("暂无可用服务"), QStringLiteral("No service available"));
        co_return;
    }
    const ServerItem line = *Servers::pick(lines, m_selectedSn);
    const QString directList = Servers::directList(lines);

    const std::optional<ConfigResult> result =
        co_await m_s.configCache.getConfig(line, m_s.userInfo.value(), directList);
    // Nothing is handed to the core once the screen has gone (signed out).
    if (!self || !m_active)
        co_return;
    setLoading(false);
    if (!result)
        co_return;

    m_s.logger.i(QStringLiteral("开始通知native端连接vpn"));
    detach(m_s.vpn.connect(result->config), m_s.logger);
    m_s.servers.setStoredServerSn(line.sn);
}

void ConnectControl::switchLine(const std::optional<QString> &sn)
{
    if (m_loading || !sn || *sn == m_selectedSn)
        return;
    m_s.logger.i(QStringLiteral("切换服务：从") + m_selectedSn + QStringLiteral("到") + *sn);
    if (m_status == VpnStatus::connected)
        m_switchPending = true;
    closeTunnel(); // harmless without a tunnel
    m_selectedSn = *sn;
    emit changed();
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
    if (next == m_status)
        co_return;
    m_s.logger.i(QStringLiteral("now: ") + toString(m_status) + QStringLiteral("  new:")
                 + event.status.value_or(QStringLiteral("null")));
    setStatus(next);

    if (next == VpnStatus::connected)
        runDiagnosticsAfter(m_s.timing.diagnosticsOnConnect);
    if (next != VpnStatus::disconnected)
        co_return;

    setCounters(0, 0, 0, 0, 0);
    if (m_switchPending) {
        m_switchPending = false;
        QPointer<ConnectControl> self(this);
        co_await releaseAllocation();
        if (!self)
            co_return;
        co_await QCoro::sleepFor(m_s.timing.reconnectAfterSwitch);
        if (!self || !m_active)
            co_return;
        co_await pressButton();
    } else if (!m_reloading) {
        detach(releaseAllocation(), m_s.logger);
    }
}

QCoro::Task<> ConnectControl::releaseAllocation()
{
    const std::optional<ServerItem> server = m_s.configCache.currentServer();
    const std::optional<ServerConfigKey> key = m_s.configCache.currentKey();
    if (!server || !key)
        co_return;
    co_await m_s.configCache.releaseServerKey(*server, m_s.userInfo.value().vpnUserName, key->session_id);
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
                    closeTunnel();
                } else if (!app.passed) {
                    m_s.logger.i(QStringLiteral("应用检测校验失败，网络断开"));
                    showAppCheckFailure(app.processNames);
                    closeTunnel();
                }
            } catch (const std::exception &err) {
                if (!self)
                    co_return;
                m_s.logger.reportError(QString::fromUtf8(err.what()));
            }
        }
        // sleepFor's timer is not tied to this object, so check before touching it.
        const milliseconds period = m_s.timing.sessionCheckLoop;
        co_await QCoro::sleepFor(period);
    }
}

bool ConnectControl::mayRefresh() const
{
    return !m_loading && m_status == VpnStatus::connected && m_refreshLoopOn;
}

QCoro::Task<> ConnectControl::refreshLoop(quint64 generation)
{
    QPointer<ConnectControl> self(this);
    const auto running = [&] { return self && m_refreshLoopOn && m_generation == generation; };
    while (running()) {
        if (mayRefresh()) {
            try {
                const std::optional<ConfigResult> r = co_await m_s.configCache.updateConfig(false);
                if (!running())
                    co_return;
                if (r && r->result == 1 && mayRefresh()) {
                    // Same allocation: the status handler must not release it
                    // when the core reports the restart's "disconnected".
                    m_reloading = true;
                    closeTunnel();
                    co_await QCoro::sleepFor(m_s.timing.restartGap);
                    if (!running())
                        co_return; // the screen went away meanwhile: stay closed
                    detach(m_s.vpn.connect(r->config), m_s.logger);
                    m_s.logger.i(QStringLiteral("配置文件更新==>>"));
                    m_reloading = false;
                }
            } catch (const std::exception &err) {
                if (!self)
                    co_return;
                m_reloading = false;
                m_s.logger.reportError(QString::fromUtf8(err.what()));
            }
        }
        const milliseconds period = m_s.timing.configRefreshLoop;
        co_await QCoro::sleepFor(period);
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
    // The chosen line is gone: end the tunnel; no reconnection follows.
    if (m_status == VpnStatus::connected && (m_selectedSn.isEmpty() || replaced))
        closeTunnel();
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

#pragma once

#include "core/tunnel/VpnTypes.h"
#include "core/util/Json.h"
#include "core/util/Timing.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace corvanet {

class AppLogger;
class NetworkListing;
class libcoreService;

// Handed one event map of a poll: {"type": "status" | "flow" | "duration" | "log" | "singboxLog", ...}.
using CoreEventListener = std::function<void(const Json &event)>;

// The client's single driver of the native tunnel core: one binding to the
// library and one polling timer. Owned by AppContext.
class VpnHandler : public QObject {
    Q_OBJECT
public:
    VpnHandler(AppLogger &logger, const Timing &timing, NetworkListing &networkListing, QString libraryPath,
               QObject *parent = nullptr);
    ~VpnHandler() override;

    // Where the client looks for the core: "libcore/bin/libcore.so" below its own
    // folder ("libcore/bin/libcore.dll" on Windows).
    static QString libraryPathIn(const QString &applicationDir);

    // Opens the library (entry points are looked up at their first use). Throws
    // CoreLibraryError when it cannot be loaded; the binding then stays absent
    // and every operation below does nothing.
    void init();
    bool isLoaded() const { return m_core != nullptr; }
    const QString &libraryPath() const { return m_libraryPath; }

    // Logs the configuration with its secrets masked, waits the connect delay,
    // then hands the unchanged text to the core, unless disconnect() or another
    // connect() came meanwhile. Says nothing about the outcome; polls tell.
    // Throws CoreLibraryError when "connect" is missing.
    QCoro::Task<> connect(QString config);
    // Asks the core to close the tunnel. Throws CoreLibraryError when "close" is missing.
    void disconnect();
    // The core's state; disconnected without a binding.
    VpnStatus getVpnStatus();

    // Starts the one polling timer; its first tick comes one interval later.
    // A timer already running is replaced, so polls never double up.
    void listenerSet(CoreEventListener listener);
    void listenerCancel();
    bool isListening() const { return m_timer != nullptr; }

    // One poll: asks the core for its net info and hands the listener the
    // event maps in order. Throws when the answer is not a JSON object of texts;
    // the event maps not yet handed over are dropped.
    void poll();

    // Distinct trimmed lines of the system's network listing, in order of
    // first appearance; empty when the listing fails.
    QCoro::Task<QStringList> getSysDns();

private:
    void tick();

    AppLogger &m_logger;
    const Timing &m_timing;
    NetworkListing &m_networkListing;
    QString m_libraryPath;
    std::unique_ptr<libcoreService> m_core;
    QPointer<QTimer> m_timer;
    CoreEventListener m_listener;
    quint64 m_connectRequest = 0; // the latest connect(); a close counts too
};

// The configuration text as logged: every "private_key", "pre_shared_key" and
// "password" value shown as "******", at any depth. Text that is not JSON is
// masked member by member in place.
QString maskConfigSecrets(const QString &config);

// Turns one net-info text into the poll's event maps, in order. Throws when the
// text is not a JSON object or a member is not a text; `sink` has then already
// received the events before the faulty member.
void netInfoToEvents(const QString &netInfo, const std::function<void(const Json &)> &sink);

// The lines of a listing split at every run of CR/LF, trimmed, without
// repeats, in order of first appearance (an empty line counts once).
QStringList distinctTrimmedLines(const QString &text);

// Second start-up routine of the root view: opens the core.
void useVpnHandlerInit(VpnHandler &handler);
// Its tear-down when the root view goes away: closes the tunnel, then stops polling.
// Errors are reported, never thrown.
void useVpnHandlerTearDown(VpnHandler &handler, AppLogger &logger);

} // namespace corvanet

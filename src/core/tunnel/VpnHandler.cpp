/*
 * Drives the native tunnel core: it opens the library, sends connect and close requests, and turns
 * periodic net-info answers into events. init() must succeed before the core can be reached. From
 * then on a timer runs tick(), which calls poll(), and netInfoToEvents() passes the resulting maps
 * to the listener one by one. A request counter shared by connect() and disconnect() decides
 * whether a delayed connect may still go ahead. The free functions mask secrets for the log and
 * split system listings.
 */
#include "core/tunnel/VpnHandler.h"

#include "core/logging/AppLogger.h"
#include "core/tunnel/CoreLibrary.h"
#include "core/util/OwnedSleep.h"
#include "core/util/Utf16.h"
#include "common/CommandListings.h"
#include "platform/NativeLibrary.h"
#include "platform/NetworkListing.h"

#include <QDir>
#include <QRegularExpression>

#include <cstring>
#include <new>
#include <stdexcept>

namespace corvanet {
namespace {

// The pattern in maskConfigSecrets() repeats these names for text that is not JSON, so a new
// secret key has to be added in both places.
const char *const kSecretKeys[] = {"private_key", "pre_shared_key", "password"};
constexpr auto kMask = "******";
const QLatin1String kLogSeparator("-sLog-");

bool isSecretKey(const std::string &key)
{
    for (const char *secret : kSecretKeys)
        if (key == secret)
            return true;
    return false;
}

// Under a secret key the whole value is replaced, even an object or array; other values are
// searched further down.
void maskIn(Json &value)
{
    if (value.is_object()) {
        for (auto &[key, member] : value.items()) {
            if (isSecretKey(key))
                member = kMask;
            else
                maskIn(member);
        }
    } else if (value.is_array()) {
        for (Json &item : value)
            maskIn(item);
    }
}

} // namespace

QString maskConfigSecrets(const QString &config)
{
    if (std::optional<Json> json = parseJson(config)) {
        maskIn(*json);
        return dumpJson(*json);
    }
    // Not JSON: mask each secret member where it stands, whatever its value looks like.
    static const QRegularExpression member(
        QStringLiteral(R"RX(("(?:private_key|pre_shared_key|password)"\s*:\s*)("(?:[^"\\]|\\.)*"?|[^,}\]\s]*))RX"));
    // The first group keeps the key and colon, the second takes the value. A string's closing
    // quote is optional, so cut-off text such as "password": "ab still becomes "password":
    // "******". A bare value ends at a comma, a closing bracket or brace, or white space.
    QString masked = config;
    masked.replace(member, QStringLiteral("\\1\"******\""));
    return masked;
}

void netInfoToEvents(const QString &netInfo, const std::function<void(const Json &)> &sink)
{
    // With exceptions switched off, broken text yields a discarded value, so the check below
    // covers bad syntax and wrong type alike.
    Json info = Json::parse(netInfo.toUtf8().toStdString(), nullptr, false);
    if (info.is_discarded() || !info.is_object())
        throw std::runtime_error("getNetInfo answer is not a JSON object: " + netInfo.left(200).toStdString());
    // Members are read when their event is built, so a faulty member stops the
    // poll right there. Null counts as absent.
    auto text = [&info](const char *key) -> std::optional<std::string> {
        auto it = info.find(key);
        if (it == info.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string())
            throw std::runtime_error(std::string("getNetInfo member \"") + key + "\" is not a text");
        return it->get<std::string>();
    };

    // Status, flow and duration are sent even when their members are absent. An answer of {} gives
    // a status and a flow event holding only their type, then a duration of "0".
    Json status = Json::object();
    status["type"] = "status";
    if (auto value = text("status"))
        status["status"] = *value;
    sink(status);

    Json flow = Json::object();
    flow["type"] = "flow";
    if (auto value = text("sent"))
        flow["sent"] = *value;
    if (auto value = text("received"))
        flow["received"] = *value;
    sink(flow);

    Json duration = Json::object();
    duration["type"] = "duration";
    duration["duration"] = text("duration").value_or("0");
    sink(duration);

    if (auto value = text("log"); value && !value->empty()) {
        Json log = Json::object();
        log["type"] = "log";
        log["log"] = *value;
        sink(log);
    }

    // Empty pieces are kept: "a-sLog-b" gives two lines, and "a-sLog-" gives "a" and an empty
    // line.
    if (auto value = text("singboxLog"); value && !value->empty()) {
        Json lines = Json::array();
        for (const QString &line : QString::fromStdString(*value).split(kLogSeparator))
            lines.push_back(ss(line));
        Json event = Json::object();
        event["type"] = "singboxLog";
        event["singboxLog"] = std::move(lines);
        sink(event);
    }
}

QStringList distinctTrimmedLines(const QString &text)
{
    QStringList lines;
    // This is the overload for a UTF-16 view, not a call back into this function.
    for (const std::u16string &line : distinctTrimmedLines(utf16View(text)))
        lines << QString::fromStdU16String(line);
    return lines;
}

VpnHandler::VpnHandler(AppLogger &logger, const Timing &timing, NetworkListing &networkListing, QString libraryPath,
                       QObject *parent)
    : QObject(parent), m_logger(logger), m_timing(timing), m_networkListing(networkListing),
      m_libraryPath(std::move(libraryPath))
{
}

// Defined here because the header only forward-declares libcoreService, and destroying the
// unique_ptr needs the complete type.
VpnHandler::~VpnHandler() = default;

QString VpnHandler::libraryPathIn(const QString &applicationDir)
{
#ifdef Q_OS_WIN
    return QDir(applicationDir).filePath(QStringLiteral("libcore/bin/libcore.dll"));
#else
    return QDir(applicationDir).filePath(QStringLiteral("libcore/bin/libcore.so"));
#endif
}

void VpnHandler::init()
{
    if (m_core)
        return;
    // The pointer is assigned only after construction succeeds, so a throw leaves m_core null and
    // a later init() can try again.
    m_core = std::make_unique<libcoreService>(m_libraryPath);
}

QCoro::Task<> VpnHandler::connect(QString config)
{
    m_logger.i(maskConfigSecrets(config));
    QPointer<VpnHandler> self(this);
    // Each call remembers its own number. If this one is 1 and disconnect() raises the counter to
    // 2 during the delay, the comparison after the wait fails and nothing reaches the core.
    const quint64 request = ++m_connectRequest;
    co_await sleepWhileAlive(this, m_timing.connectDelay);
    // A close (a sign-out, another line) or a newer connect during the delay wins.
    if (!self || !self->m_core || self->m_connectRequest != request)
        co_return;
    const QByteArray utf8 = config.toUtf8();
    // The core may keep using the buffer after "connect" returns, so it comes
    // from the allocator the core expects (the C allocator on Linux, the COM
    // task allocator on Windows) and is never freed here: the core owns it
    // from now on (the cores of this project copy it and free it).
    auto *buffer = static_cast<char *>(NativeLibrary::allocateHandOver(static_cast<std::size_t>(utf8.size()) + 1));
    if (!buffer)
        throw std::bad_alloc();
    // The size counts UTF-8 bytes, not characters; the extra byte allocated above holds the
    // terminating zero.
    std::memcpy(buffer, utf8.constData(), static_cast<std::size_t>(utf8.size()));
    buffer[utf8.size()] = '\0';
    self->m_core->connect(buffer);
}

void VpnHandler::disconnect()
{
    // Raised before the core is called, so a waiting connect() is cancelled even when there is no
    // binding or close() throws.
    ++m_connectRequest;
    if (m_core)
        m_core->close();
}

VpnStatus VpnHandler::getVpnStatus()
{
    QString text;
    // A missing binding and a missing answer both leave an empty text, which maps to disconnected.
    if (m_core)
        text = m_core->getStatus().value_or(QString());
    return StrStuToEnumStu(text);
}

void VpnHandler::listenerSet(CoreEventListener listener)
{
    // Must come before the new listener is stored, since cancelling also clears m_listener.
    listenerCancel();
    m_listener = std::move(listener);
    auto *timer = new QTimer(this);
    timer->setInterval(m_timing.corePoll);
    QObject::connect(timer, &QTimer::timeout, this, &VpnHandler::tick);
    timer->start();
    m_timer = timer;
}

void VpnHandler::listenerCancel()
{
    if (m_timer) {
        // Stopping prevents further ticks at once, while deletion waits for the event loop because
        // the listener may cancel from inside this timer's own timeout.
        m_timer->stop();
        m_timer->deleteLater();
    }
    // isListening() reads this pointer, so it must turn null now and not when the deferred
    // deletion happens.
    m_timer = nullptr;
    m_listener = nullptr;
}

void VpnHandler::poll()
{
    QString text = QStringLiteral("{}");
    if (m_core) {
        // Without an answer the text stays {}, so the listener still gets the three basic events.
        if (std::optional<QString> info = m_core->getNetInfo())
            text = *info;
    }
    // A copy: the listener may cancel polling while it handles an event.
    const CoreEventListener listener = m_listener;
    netInfoToEvents(text, [&listener](const Json &event) {
        if (listener)
            listener(event);
    });
}

void VpnHandler::tick()
{
    // The event loop calls this through the timer, and Qt does not support exceptions passing
    // through it. An error ends only this poll; the timer keeps running and the next tick tries
    // again.
    try {
        poll();
    } catch (const std::exception &error) {
        m_logger.reportError(QString::fromUtf8(error.what()));
    } catch (...) {
        m_logger.reportError(QStringLiteral("unknown error while polling the core"));
    }
}

QCoro::Task<QStringList> VpnHandler::getSysDns()
{
    std::optional<QString> listing;
    try {
        listing = co_await m_networkListing.listNetworkConfiguration();
    } catch (...) {
        co_return QStringList();
    }
    if (!listing)
        co_return QStringList();
    // Only the local listing is read after the wait. Code added here that touches a member would
    // need a QPointer check as in connect().
    co_return distinctTrimmedLines(*listing);
}

void useVpnHandlerInit(VpnHandler &handler)
{
    handler.init();
}

void useVpnHandlerTearDown(VpnHandler &handler, AppLogger &logger)
{
    // Caught here so that a failing close cannot skip listenerCancel() below, which would leave
    // the timer polling.
    try {
        handler.disconnect();
    } catch (const std::exception &error) {
        logger.reportError(QString::fromUtf8(error.what()));
    }
    handler.listenerCancel();
}

} // namespace corvanet

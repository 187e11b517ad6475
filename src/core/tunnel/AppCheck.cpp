/*
 * Decides whether a required application is running by comparing two sets of normalised names. The
 * configured names come from the backend through a timed cache, the running ones from the
 * platform's process listing, which is taken only when something is required. Both sides pass
 * through normalizeProcessName(), so a change to its rules affects both equally.
 */
#include "core/tunnel/AppCheck.h"

#include "core/api/Api.h"
#include "core/util/Clock.h"
#include "core/util/Json.h"
#include "core/util/Utf16.h"
#include "common/CommandListings.h"
#include "platform/ProcessLister.h"

#include <QRegularExpression>

#include <stdexcept>

namespace corvanet {

AppCheck::AppCheck(Api &api, ProcessLister *lister, const Clock &clock, const Timing &timing)
    : m_api(api), m_lister(lister), m_clock(clock), m_timing(timing)
{
}

QString AppCheck::extractBaseName(const QString &path)
{
    return QString::fromStdU16String(corvanet::extractBaseName(utf16View(path)));
}

QString AppCheck::normalizeProcessName(const QString &name)
{
    // Trimming has to come before the suffix test, or "slack.exe " would keep its ending.
    QString n = extractBaseName(name).toLower().trimmed();
    if (n.endsWith(QStringLiteral(".exe")))
        n.chop(4);
    return n;
}

QString AppCheck::firstCsvField(const QString &line)
{
    return QString::fromStdU16String(corvanet::firstCsvField(utf16View(line)));
}

QStringList AppCheck::splitProcessNames(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[,\uFF0C]"));
    QStringList out;
    // "a, b,,c" gives a, b and c: the empty piece between two commas is dropped, and order and
    // duplicates are kept.
    for (const QString &piece : text.split(separators)) {
        const QString name = piece.trimmed();
        if (!name.isEmpty())
            out << name;
    }
    return out;
}

QSet<QString> AppCheck::runningNames(const QString &tasklistOutput)
{
    // Lower-casing follows Qt's Unicode case rules, so normalising stays here.
    QSet<QString> names;
    for (const std::u16string &field : tasklistFirstFields(utf16View(tasklistOutput))) {
        const QString name = normalizeProcessName(QString::fromStdU16String(field));
        if (!name.isEmpty())
            names.insert(name);
    }
    return names;
}

bool AppCheck::cacheValid() const
{
    // Without a successful answer so far there is no time stamp and the cache is invalid. An age
    // of exactly appNameCache already counts as expired.
    return m_cachedAtMs && m_clock.nowMs() - *m_cachedAtMs < m_timing.appNameCache.count();
}

QCoro::Task<QStringList> AppCheck::getProcessNamesForCheck()
{
    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
    if (cacheValid())
        co_return QStringList(m_cachedProcessNames);

    const std::optional<HttpResponse> response = co_await m_api.getUserClientConfig();
    // An answer that fails or lacks the config object changes neither names nor time stamp: the
    // last known names are returned, and the next call asks again.
    if (response && response->isSuccess() && response->data().is_object()) {
        const Json &data = response->data();
        const auto config = data.find("appRunCheckConfig");
        if (config != data.end() && config->is_object()) {
            const auto enable = config->find("enable");
            if (enable != config->end() && enable->is_boolean() && enable->get<bool>()) {
                QString text;
                const auto names = config->find("processName");
                if (names != config->end() && !names->is_null())
                    text = names->is_string() ? qs(names->get<std::string>()) : dumpJson(*names);
                m_cachedProcessNames = splitProcessNames(text);
            } else {
                // A check that is not enabled is cached as an empty list, so it too saves requests
                // until the cache expires.
                m_cachedProcessNames.clear();
            }
            m_cachedAtMs = m_clock.nowMs();
        }
    }
    co_return QStringList(m_cachedProcessNames);
}

QCoro::Task<AppCheckResult> AppCheck::check()
{
    const QStringList names = co_await getProcessNamesForCheck();
    // Nothing required passes without touching the lister, so a platform without one fails only
    // when names are configured.
    if (names.isEmpty())
        co_return AppCheckResult{true, names};
    const bool running = co_await isAnyAppRunning(names);
    co_return AppCheckResult{running, names};
}

QCoro::Task<bool> AppCheck::isAnyAppRunning(QStringList names)
{
    QSet<QString> wanted;
    for (const QString &name : names) {
        const QString n = normalizeProcessName(name);
        if (!n.isEmpty())
            wanted.insert(n);
    }
    // Names such as ".exe" normalise to nothing; if no others remain, the answer is false without
    // a listing.
    if (wanted.isEmpty())
        co_return false;
    co_return co_await isAnyAppRunningOnPlatform(std::move(wanted));
}

QCoro::Task<bool> AppCheck::isAnyAppRunningOnPlatform(QSet<QString> wanted)
{
    if (!m_lister)
        throw std::runtime_error("no process listing on this platform");
    const ProcessListing listing = co_await m_lister->list();
    // A listing that ran but reported failure counts as "not running"; only a missing lister
    // throws here.
    if (listing.exitCode != 0)
        co_return false;
    // A required "Slack" matches a listed "slack.exe", as both become "slack".
    co_return runningNames(listing.output).intersects(wanted);
}

} // namespace corvanet

#pragma once

#include "core/util/Timing.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvanet {

class Api;
class Clock;
class ProcessLister;

struct AppCheckResult {
    bool passed = true;         // nothing required, or one of the required applications runs
    QStringList processNames;   // the required names as configured (trimmed), in order
    bool operator==(const AppCheckResult &) const = default;
};

// The required-application check: the company may require that one of a set
// of named applications runs while the tunnel is used. The names come from the
// backend (cached for Timing::appNameCache after each successful answer); the
// running processes from the platform's ProcessLister.
class AppCheck {
public:
    // `lister` may be null (no process listing on this platform): every check
    // that needs the list then fails with std::runtime_error.
    AppCheck(Api &api, ProcessLister *lister, const Clock &clock, const Timing &timing);

    // Throws std::runtime_error when the process list cannot be taken at all.
    QCoro::Task<AppCheckResult> check();
    // Whether one of the names, normalised, is among the running processes.
    QCoro::Task<bool> isAnyAppRunning(QStringList names);

    // Text rules (pure).
    // "C:\\Apps\\Slack.EXE " -> "slack"
    static QString normalizeProcessName(const QString &name);
    // Last path component after turning "\\" into "/".
    static QString extractBaseName(const QString &path);
    // Text before the first "," (all of it without one), every '"' removed.
    static QString firstCsvField(const QString &line);
    // Splits at "," and "，", trims, drops empty pieces.
    static QStringList splitProcessNames(const QString &text);
    // The normalised names of a "tasklist /FO CSV /NH" output.
    static QSet<QString> runningNames(const QString &tasklistOutput);

    // The cache, for the screen and tests.
    const QStringList &cachedProcessNames() const { return m_cachedProcessNames; }

private:
    QCoro::Task<QStringList> getProcessNamesForCheck();
    QCoro::Task<bool> isAnyAppRunningOnPlatform(QSet<QString> wanted);
    bool cacheValid() const;

    Api &m_api;
    ProcessLister *m_lister;
    const Clock &m_clock;
    const Timing &m_timing;
    QStringList m_cachedProcessNames;
    std::optional<qint64> m_cachedAtMs;
};

} // namespace corvanet

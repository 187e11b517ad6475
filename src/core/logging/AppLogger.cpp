#include "core/logging/AppLogger.h"

#include "platform/DurableFile.h"
#include "platform/SystemPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <stdio.h>
#include <limits>

namespace corvanet {
namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString backup(const QString &path, int n)
{
    return path + QLatin1Char('.') + QString::number(n);
}

bool createIfMissing(const QString &path)
{
    if (QFileInfo::exists(path))
        return true;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    f.setPermissions(kOwnerOnly);
    return true;
}

// A process killed in the middle of a line's write (a write to a file can
// stop at a page boundary on SIGKILL) leaves that line without its line
// feed; the next process's first line must not be glued onto it.
void endPartialLine(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || f.size() == 0 || !f.seek(f.size() - 1))
        return;
    char last = 0;
    if (f.read(&last, 1) == 1 && last != '\n') {
        f.seek(f.size());
        f.write("\n", 1);
    }
}

std::optional<QString> readWhole(const QString &path)
{
    QFile f(path);
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(f.readAll());
}

// Local time for the line stamps. The C library looks at /etc/localtime again
// on every local-time conversion, which costs a log line as much as all the
// rest of it, so the offset from UTC is asked once a minute: zones change
// their offset on a whole minute, and a zone the user changes shows from the
// next minute on.
std::function<QDateTime()> localClock()
{
    return [minute = std::numeric_limits<qint64>::min(), offset = 0]() mutable {
        const qint64 utc = QDateTime::currentMSecsSinceEpoch();
        const qint64 thisMinute = utc >= 0 ? utc / 60000 : (utc - 59999) / 60000;
        if (thisMinute != minute) {
            minute = thisMinute;
            offset = QDateTime::fromMSecsSinceEpoch(utc, Qt::LocalTime).offsetFromUtc();
        }
        return QDateTime::fromMSecsSinceEpoch(utc, Qt::OffsetFromUTC, offset);
    };
}

} // namespace

AppLogger::AppLogger(const SystemPaths &paths)
    : m_paths(paths),
      m_console([](const QString &line) {
          const QByteArray bytes = line.toUtf8();
          std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
          std::fputc('\n', stdout);
          std::fflush(stdout);
      }),
      m_now(localClock())
{
}

QString AppLogger::formatLine(Level level, const QDateTime &localTime, const QString &message)
{
    // Written out by hand: QDateTime::toString parses its format again on every
    // call, and this runs for every line.
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    char stamp[40];
    const int length = std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", date.year(),
                                     date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec());
    const QLatin1StringView name = level == Level::Info ? QLatin1StringView("INFO") : QLatin1StringView("SEVERE");
    QString line;
    line.reserve(name.size() + length + message.size() + 5);
    line += QLatin1Char('[');
    line += name;
    line += QLatin1StringView("] ");
    line += QLatin1StringView(stamp, length);
    line += QLatin1StringView(": ");
    line += message;
    return line;
}

std::optional<QString> AppLogger::getLogsPath(const QString &documentsDir, const QString &fileName)
{
    if (documentsDir.isEmpty())
        return std::nullopt;
    const QString path = QDir(documentsDir).filePath(QStringLiteral("Corvanet/") + fileName);
    if (!createIfMissing(path))
        return std::nullopt;
    return path;
}

void AppLogger::rotateIfNeeded(const QString &path, qint64 threshold)
{
    QFileInfo info(path);
    if (info.exists() && info.size() < threshold)
        return;
    if (info.exists()) {
        // Two renames, each replacing its target in one step: 1 -> 2, then
        // the file -> 1. A process killed between them leaves backup 2 and no
        // backup 1; the next rotation then only has the second step left to
        // do, and must not delete backup 2 (it holds what was backup 1).
        const QString first = backup(path, 1);
        if (QFileInfo::exists(first))
            moveReplacing(first, backup(path, 2));
        moveReplacing(path, first);
    }
    createIfMissing(path);
}

void AppLogger::resolveFiles()
{
    const QString docs = m_paths.documentsDir();
    m_appLogFile = getLogsPath(docs, kAppFileName);
    if (m_appLogFile) {
        endPartialLine(*m_appLogFile); // before a rotation moves it into a backup
        rotateIfNeeded(*m_appLogFile);
    }
    m_coreLogFile = getLogsPath(docs, kCoreFileName);
    if (m_coreLogFile) {
        endPartialLine(*m_coreLogFile); // before a rotation moves it into a backup
        rotateIfNeeded(*m_coreLogFile);
    }
    if ((!m_appLogFile || !m_coreLogFile) && m_console)
        m_console(QStringLiteral("logger: the documents folder is not writable; logging to the console only"));
}

void AppLogger::i(const QString &message)
{
    record(Level::Info, false, message);
}

void AppLogger::iSingbox(const QString &message)
{
    record(Level::Info, true, message);
}

void AppLogger::e(const QString &error, const std::optional<QString> &stackTrace)
{
    record(Level::Severe, false,
           QStringLiteral(" | error: ") + error + QStringLiteral(" | stack: ")
               + stackTrace.value_or(QStringLiteral("null")));
}

void AppLogger::reportError(const QString &error, const std::optional<QString> &stackTrace)
{
    e(error, stackTrace);
}

void AppLogger::record(Level level, bool coreLog, const QString &message)
{
    const QString line = formatLine(level, m_now(), message);
    // The console line comes first, so a failing file never loses it.
    if (m_console)
        m_console(line);
    writeWithRotation(coreLog ? m_coreLogFile : m_appLogFile, line);
}

void AppLogger::writeWithRotation(const std::optional<QString> &file, const QString &line)
{
    if (!file)
        return;
    // One open, one write and one close per line, as cheap as appending gets:
    // an append opens at the end, so the open file tells its size before and
    // after the write without looking the name up again, and opening creates a
    // missing file owner-only. Only a missing folder, or a file at the
    // threshold, takes the way through rotateIfNeeded.
    constexpr QIODevice::OpenMode kAppend = QIODevice::WriteOnly | QIODevice::Append;
    QFile f(*file);
    bool ok = f.open(kAppend, kOwnerOnly);
    if (ok && f.pos() >= kRotateThreshold) {
        f.close();
        ok = false;
    }
    if (!ok) {
        rotateIfNeeded(*file);
        ok = f.open(kAppend, kOwnerOnly);
    }
    qint64 size = 0;
    if (ok) {
        QByteArray bytes = line.toUtf8();
        bytes += '\n';
        ok = f.write(bytes) == bytes.size();
        size = f.pos();
    }
    f.close();
    if (size >= kRotateThreshold)
        rotateIfNeeded(*file);
    // A broken file is reported once, on the console only: reporting it through
    // the same file would loop.
    if (!ok && !m_reportedWriteFailure) {
        m_reportedWriteFailure = true;
        std::fprintf(stderr, "logger: cannot write %s\n", qPrintable(*file));
    }
}

const std::optional<QString> &AppLogger::fileFor(const QString &key) const
{
    static const std::optional<QString> none;
    if (key == kAppKey)
        return m_appLogFile;
    if (key == kCoreKey)
        return m_coreLogFile;
    return none;
}

std::optional<QString> AppLogger::getLogFilePath(const QString &key) const
{
    return fileFor(key);
}

std::optional<QString> AppLogger::getLogContent(const QString &key) const
{
    const auto &file = fileFor(key);
    if (!file)
        return std::nullopt;
    std::optional<QString> collected;
    for (const QString &path : {backup(*file, 2), backup(*file, 1), *file}) {
        if (auto text = readWhole(path))
            collected = collected.value_or(QString()) + *text;
    }
    return collected;
}

void AppLogger::clearLogContent(const QString &key)
{
    const auto &file = fileFor(key);
    if (!file)
        return;
    if (QFileInfo::exists(*file)) {
        QFile f(*file);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.close();
    }
    // The older backup first: a clear cut short never leaves backup 2 without
    // backup 1, which a rotation would take for its own unfinished work.
    QFile::remove(backup(*file, 2));
    QFile::remove(backup(*file, 1));
}

} // namespace corvanet

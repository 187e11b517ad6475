#include "core/logging/AppLogger.h"

#include "platform/SystemPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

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

std::optional<QString> readWhole(const QString &path)
{
    QFile f(path);
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(f.readAll());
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
      m_now([] { return QDateTime::currentDateTime(); })
{
}

QString AppLogger::formatLine(Level level, const QDateTime &localTime, const QString &message)
{
    const QString name = level == Level::Info ? QStringLiteral("INFO") : QStringLiteral("SEVERE");
    return QLatin1Char('[') + name + QStringLiteral("] ") + localTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
        + QStringLiteral(": ") + message;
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
        for (int n = 2; n >= 1; --n) {
            if (!QFileInfo::exists(backup(path, n)))
                continue;
            if (n == 2) {
                QFile::remove(backup(path, 2));
            } else {
                QFile::remove(backup(path, 2));
                QFile::rename(backup(path, 1), backup(path, 2));
            }
        }
        QFile::remove(backup(path, 1));
        QFile::rename(path, backup(path, 1));
    }
    createIfMissing(path);
}

void AppLogger::resolveFiles()
{
    const QString docs = m_paths.documentsDir();
    m_appLogFile = getLogsPath(docs, kAppFileName);
    if (m_appLogFile)
        rotateIfNeeded(*m_appLogFile);
    m_coreLogFile = getLogsPath(docs, kCoreFileName);
    if (m_coreLogFile)
        rotateIfNeeded(*m_coreLogFile);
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
    rotateIfNeeded(*file);
    QFile f(*file);
    bool ok = f.open(QIODevice::WriteOnly | QIODevice::Append);
    if (ok)
        ok = f.write(line.toUtf8() + '\n') >= 0;
    f.close();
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
    QFile::remove(backup(*file, 1));
    QFile::remove(backup(*file, 2));
}

} // namespace corvanet

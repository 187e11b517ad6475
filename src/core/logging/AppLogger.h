#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace corvanet {

class SystemPaths;

// The application log and the core log: plain-text files in the "Corvanet"
// folder of the documents folder, rotated at 200 KiB with two backups, every
// line echoed on the console.
class AppLogger {
public:
    enum class Level { Info, Severe };

    static constexpr qint64 kRotateThreshold = 204800;
    static inline const QString kAppFileName = QStringLiteral(".corvanet_logs");
    static inline const QString kCoreFileName = QStringLiteral(".corvanet_connect_logs");
    static inline const QString kAppKey = QStringLiteral("log");
    static inline const QString kCoreKey = QStringLiteral("singboxLog");

    explicit AppLogger(const SystemPaths &paths);
    AppLogger(const AppLogger &) = delete;
    AppLogger &operator=(const AppLogger &) = delete;

    // Resolves (creating if needed) both files and rotates each once. Until this
    // ran, records reach the console only.
    void resolveFiles();

    void i(const QString &message);        // application log
    void iSingbox(const QString &message); // core log
    void e(const QString &error, const std::optional<QString> &stackTrace);
    void reportError(const QString &error, const std::optional<QString> &stackTrace = std::nullopt);

    std::optional<QString> getLogFilePath(const QString &key) const;
    std::optional<QString> getLogContent(const QString &key) const;
    void clearLogContent(const QString &key);

    // Console echo can be silenced (tests) or redirected.
    void setConsoleSink(std::function<void(const QString &line)> sink) { m_console = std::move(sink); }
    // Time source of the line stamps (tests).
    void setTimeSource(std::function<QDateTime()> now) { m_now = std::move(now); }

    // "[LEVEL] yyyy-MM-dd HH:mm:ss.SSS: message"
    static QString formatLine(Level level, const QDateTime &localTime, const QString &message);
    // Joins the documents folder, "Corvanet" and the name; creates the file and
    // missing folders. Nothing when the folder cannot be found or created.
    static std::optional<QString> getLogsPath(const QString &documentsDir, const QString &fileName);
    // Moves file -> file.1 -> file.2 once the file reached the threshold; a
    // rotation a killed process left half done is finished, not repeated.
    static void rotateIfNeeded(const QString &path, qint64 threshold = kRotateThreshold);

private:
    void record(Level level, bool coreLog, const QString &message);
    void writeWithRotation(const std::optional<QString> &file, const QString &line);
    const std::optional<QString> &fileFor(const QString &key) const;

    const SystemPaths &m_paths;
    std::optional<QString> m_appLogFile;
    std::optional<QString> m_coreLogFile;
    std::function<void(const QString &)> m_console;
    std::function<QDateTime()> m_now;
    bool m_reportedWriteFailure = false;
};

} // namespace corvanet

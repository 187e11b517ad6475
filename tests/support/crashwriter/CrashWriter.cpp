// corvanet-crashwriter prefs FILE START
// corvanet-crashwriter log DOCUMENTS-DIR START
//
// Writes through the production PreferenceStore (prefs) or AppLogger (log)
// until it is killed. Prints "ready" once the store or the log files are
// open, then the number of every write that has returned, one per line, so
// the test that kills it knows what must have survived.
//
// prefs: write n (from START on) stores "SPKey_CRASH_COUNTER" = n and
//   "SPKey_CRASH_PAYLOAD" = payload(n % 2), then flushes.
// log: write n appends "line <n> <filler>" to the application log.
#include "core/logging/AppLogger.h"
#include "core/storage/PreferenceStore.h"
#include "platform/SystemPaths.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

class DocumentsOnly final : public corvanet::SystemPaths {
public:
    explicit DocumentsOnly(QString dir) : m_dir(std::move(dir)) {}
    QString documentsDir() const override { return m_dir; }
    QString appDataDir() const override { return m_dir; }
    std::optional<QString> userProfileDir() const override { return std::nullopt; }
    QString applicationDir() const override { return m_dir; }

private:
    QString m_dir;
};

// One write(2) per report, so a report is never half there.
void report(const std::string &text)
{
    const std::string line = text + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::_Exit(3);
}

int usage()
{
    std::fputs("usage: corvanet-crashwriter prefs FILE START | log DOCUMENTS-DIR START\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return usage();
    const std::string mode = argv[1];
    const QString target = QString::fromLocal8Bit(argv[2]);
    char *end = nullptr;
    const long long start = std::strtoll(argv[3], &end, 10);
    if (!end || *end || start < 1)
        return usage();

    if (mode == "prefs") {
        // Two payloads of different length, large enough that a write takes a while.
        const QString payloads[2] = {QString(48 * 1024, QLatin1Char('a')), QString(40 * 1024, QLatin1Char('b'))};
        corvanet::PreferenceStore store(target);
        try {
            store.open();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "cannot open: %s\n", e.what());
            return 4;
        }
        report("ready");
        for (long long n = start;; ++n) {
            store.setInt(QStringLiteral("SPKey_CRASH_COUNTER"), n);
            store.setString(QStringLiteral("SPKey_CRASH_PAYLOAD"), payloads[n % 2]);
            if (!store.flush())
                return 5;
            report(std::to_string(n));
        }
    }
    if (mode == "log") {
        DocumentsOnly paths(target);
        corvanet::AppLogger logger(paths);
        logger.setConsoleSink([](const QString &) {});
        logger.resolveFiles();
        if (!logger.getLogFilePath(corvanet::AppLogger::kAppKey))
            return 4;
        report("ready");
        // About 4 KiB a line: the log rotates every fifty lines or so.
        const QString filler(4000, QLatin1Char('.'));
        for (long long n = start;; ++n) {
            logger.i(QStringLiteral("line %1 ").arg(n) + filler);
            report(std::to_string(n));
        }
    }
    return usage();
}

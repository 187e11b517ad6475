#include "core/logging/AppLogger.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;

class TestAppLogger : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<TempSystemPaths> paths;
    QStringList console;

    std::unique_ptr<AppLogger> makeLogger()
    {
        auto logger = std::make_unique<AppLogger>(*paths);
        logger->setConsoleSink([this](const QString &line) { console << line; });
        logger->setTimeSource([] { return QDateTime(QDate(2026, 6, 24), QTime(9, 5, 3, 42)); });
        return logger;
    }
    // The files are the user's own (mode 0600). Windows files take the
    // folder's access list instead, which Qt's permission bits do not show.
    static bool readableByOwnerOnly(const QString &path)
    {
#ifdef Q_OS_WIN
        return QFileInfo::exists(path);
#else
        return (QFile::permissions(path) & (QFile::ReadOther | QFile::ReadGroup)) == QFile::Permissions();
#endif
    }
    QString appLog() const { return paths->documentsDir() + QStringLiteral("/Corvanet/.corvanet_logs"); }
    QString coreLog() const { return paths->documentsDir() + QStringLiteral("/Corvanet/.corvanet_connect_logs"); }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        paths = std::make_unique<TempSystemPaths>(dir.path());
        console.clear();
    }

    void linesBeforeResolutionReachConsoleOnly()
    {
        auto logger = makeLogger();
        logger->i(QStringLiteral("early"));
        QCOMPARE(console, QStringList{QStringLiteral("[INFO] 2026-06-24 09:05:03.042: early")});
        QVERIFY(!QFile::exists(appLog()));
        logger->resolveFiles();
        logger->i(QStringLiteral("APP打开"));
        logger->iSingbox(QStringLiteral("engine line"));
        QCOMPARE(readFile(appLog()), QByteArray("[INFO] 2026-06-24 09:05:03.042: APP打开\n"));
        QCOMPARE(readFile(coreLog()), QByteArray("[INFO] 2026-06-24 09:05:03.042: engine line\n"));
        QCOMPARE(logger->getLogFilePath(QStringLiteral("log")), std::optional<QString>(appLog()));
        QVERIFY(readableByOwnerOnly(appLog()));
    }

    void severeLineFormat()
    {
        auto logger = makeLogger();
        logger->resolveFiles();
        logger->reportError(QStringLiteral("boom"));
        logger->e(QStringLiteral("bad"), QStringLiteral("#0 main"));
        QCOMPARE(readFile(appLog()),
                 QByteArray("[SEVERE] 2026-06-24 09:05:03.042:  | error: boom | stack: null\n"
                            "[SEVERE] 2026-06-24 09:05:03.042:  | error: bad | stack: #0 main\n"));
    }

    void rotationAtThresholdKeepsTwoBackups()
    {
        auto logger = makeLogger();
        logger->resolveFiles();
        const QString line(100, QLatin1Char('x'));
        const int lineBytes = AppLogger::formatLine(AppLogger::Level::Info, QDateTime::currentDateTime(), line).size() + 1;
        // Fill until the file is just below the threshold, then one more write crosses it.
        const int fits = int(AppLogger::kRotateThreshold / lineBytes);
        for (int k = 0; k < fits; ++k)
            logger->i(line);
        QVERIFY(QFileInfo(appLog()).size() < AppLogger::kRotateThreshold);
        QVERIFY(!QFile::exists(appLog() + ".1"));
        logger->i(line);
        QVERIFY(QFile::exists(appLog() + ".1"));
        QCOMPARE(QFileInfo(appLog()).size(), 0);
        QVERIFY(QFileInfo(appLog() + ".1").size() >= AppLogger::kRotateThreshold);

        // With both backups present the oldest goes, 1 -> 2, current -> 1.
        writeFile(appLog() + ".2", "oldest\n");
        writeFile(appLog() + ".1", "older\n");
        writeFile(appLog(), QByteArray(int(AppLogger::kRotateThreshold), 'c'));
        AppLogger::rotateIfNeeded(appLog());
        QCOMPARE(readFile(appLog() + ".2"), QByteArray("older\n"));
        QCOMPARE(QFileInfo(appLog() + ".1").size(), AppLogger::kRotateThreshold);
        QCOMPARE(QFileInfo(appLog()).size(), 0);
    }

    // A rotation killed after moving backup 1 to backup 2 leaves backup 2, no
    // backup 1 and the full file. The next rotation finishes it: backup 2 (the
    // earlier backup 1) stays, and nothing but the rotation's own oldest file
    // is ever dropped.
    void rotationCutShortIsFinishedWithoutLosingABackup()
    {
        AppLogger::rotateIfNeeded(appLog()); // creates the folder and the file
        writeFile(appLog() + ".2", "older\n");
        writeFile(appLog(), QByteArray(int(AppLogger::kRotateThreshold), 'c'));
        AppLogger::rotateIfNeeded(appLog());
        QCOMPARE(readFile(appLog() + ".2"), QByteArray("older\n"));
        QCOMPARE(QFileInfo(appLog() + ".1").size(), AppLogger::kRotateThreshold);
        QCOMPARE(QFileInfo(appLog()).size(), 0);
    }

    // A process killed in the middle of a line leaves it without its line
    // feed; the next start ends it, so its own lines start on a line of their
    // own, also when that file is rotated into a backup at the start.
    void lineCutOffByAKillIsEndedAtTheNextStart()
    {
        AppLogger::rotateIfNeeded(appLog());
        writeFile(appLog(), "[INFO] 2026-06-24 09:05:03.041: whole\n[INFO] 2026-06-24 09:0");
        auto logger = makeLogger();
        logger->resolveFiles();
        logger->i(QStringLiteral("next"));
        QCOMPARE(readFile(appLog()), QByteArray("[INFO] 2026-06-24 09:05:03.041: whole\n[INFO] 2026-06-24 09:0\n"
                                                "[INFO] 2026-06-24 09:05:03.042: next\n"));

        QByteArray full(int(AppLogger::kRotateThreshold), 'c');
        full += "[INFO] cut";
        writeFile(coreLog(), full);
        makeLogger()->resolveFiles();
        QVERIFY(readFile(coreLog() + ".1").endsWith("[INFO] cut\n"));
        QCOMPARE(QFileInfo(coreLog()).size(), 0);
    }

    // A file already at the threshold when a line comes (grown by another
    // writer) is rotated before the line, and a file or folder removed
    // meanwhile is made again, readable by its owner only.
    void eachLineFindsAFileToAppendTo()
    {
        auto logger = makeLogger();
        logger->resolveFiles();
        writeFile(appLog(), QByteArray(int(AppLogger::kRotateThreshold), 'c'));
        logger->i(QStringLiteral("after"));
        QCOMPARE(QFileInfo(appLog() + ".1").size(), AppLogger::kRotateThreshold);
        QCOMPARE(readFile(appLog()), QByteArray("[INFO] 2026-06-24 09:05:03.042: after\n"));

        QVERIFY(QFile::remove(appLog()));
        logger->i(QStringLiteral("file again"));
        QCOMPARE(readFile(appLog()), QByteArray("[INFO] 2026-06-24 09:05:03.042: file again\n"));
        QVERIFY(readableByOwnerOnly(appLog()));

        QVERIFY(QDir(paths->documentsDir() + QStringLiteral("/Corvanet")).removeRecursively());
        logger->iSingbox(QStringLiteral("folder again"));
        QCOMPARE(readFile(coreLog()), QByteArray("[INFO] 2026-06-24 09:05:03.042: folder again\n"));
        QVERIFY(readableByOwnerOnly(coreLog()));
    }

    // Without a time source of its own the logger stamps the local time of
    // the system's zone.
    void stampsFollowTheLocalZone()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows takes the zone from its settings; TZ with a zone name means nothing there");
#endif
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Asia/Kathmandu"); // +05:45: a wrong or missing offset shows
        AppLogger logger(*paths);
        logger.setConsoleSink({});
        logger.resolveFiles();
        const QDateTime before = QDateTime::currentDateTime();
        logger.i(QStringLiteral("now"));
        const QDateTime after = QDateTime::currentDateTime();
        // Local values are read against the zone in force, so before it goes back.
        const int offset = before.offsetFromUtc();
        const QString from = before.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        const QString to = after.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        QCOMPARE(offset, 5 * 3600 + 45 * 60);
        const QString stamp = QString::fromUtf8(readFile(appLog())).mid(7, 23);
        // The stamps are fixed-width, so their text sorts as their time.
        QVERIFY2(stamp >= from && stamp <= to, qPrintable(from + QStringLiteral(" <= ") + stamp + QStringLiteral(" <= ") + to));
    }

    void contentAndClearing()
    {
        auto logger = makeLogger();
        QCOMPARE(logger->getLogContent(QStringLiteral("log")), std::nullopt); // unresolved
        logger->resolveFiles();
        QFile::remove(appLog());
        QCOMPARE(logger->getLogContent(QStringLiteral("log")), std::nullopt); // no files at all
        writeFile(appLog(), "c\n");
        QCOMPARE(logger->getLogContent(QStringLiteral("log")), std::optional<QString>(QStringLiteral("c\n")));
        writeFile(appLog() + ".2", "a\n");
        writeFile(appLog() + ".1", "b\n");
        QCOMPARE(logger->getLogContent(QStringLiteral("log")), std::optional<QString>(QStringLiteral("a\nb\nc\n")));

        writeFile(coreLog(), "core\n");
        logger->clearLogContent(QStringLiteral("log"));
        QCOMPARE(logger->getLogContent(QStringLiteral("log")), std::optional<QString>(QString()));
        QVERIFY(!QFile::exists(appLog() + ".1") && !QFile::exists(appLog() + ".2"));
        QCOMPARE(logger->getLogContent(QStringLiteral("singboxLog")), std::optional<QString>(QStringLiteral("core\n")));

        QCOMPARE(logger->getLogContent(QStringLiteral("other")), std::nullopt);
        QCOMPARE(logger->getLogFilePath(QStringLiteral("other")), std::nullopt);
        logger->clearLogContent(QStringLiteral("other")); // nothing to do, nothing thrown
    }

    void unwritableDocumentsFolderLogsToConsoleOnly()
    {
        // A file where the folder should be: nothing can be created below it.
        writeFile(paths->documentsDir() + QStringLiteral("/Corvanet"), "not a folder");
        auto logger = makeLogger();
        logger->resolveFiles();
        console.clear();
        logger->i(QStringLiteral("still here"));
        logger->reportError(QStringLiteral("also here"));
        QCOMPARE(console.size(), 2);
        QCOMPARE(logger->getLogFilePath(QStringLiteral("log")), std::nullopt);
    }
};

CORVANET_TEST_GUILESS_MAIN(TestAppLogger)
#include "tst_applogger.moc"

// Kills a writer (corvanet-crashwriter, built with the tests) with SIGKILL at
// random moments, 200 times per file kind, and opens what it left behind:
//  - the preference store must open every time, holding the last value the
//    writer reported as written or the one it was writing, never an empty,
//    half or mixed file;
//  - the application log, rotated every fifty lines or so, may lose at most
//    the line being written: every reported line still within the rotation's
//    reach is there, whole and in order, and the rotation keeps its two
//    backups even when it was cut short.
// The random moments come from a seed printed with the figures; set
// CORVANET_CRASH_SEED to replay a run.

#include "core/logging/AppLogger.h"
#include "core/storage/PreferenceStore.h"
#include "support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <signal.h>

using namespace corvanet;

// Named, not anonymous: test files are compiled in batches.
namespace crashsafe {

constexpr int kKills = 200;
const QString kCounterKey = QStringLiteral("SPKey_CRASH_COUNTER");
const QString kPayloadKey = QStringLiteral("SPKey_CRASH_PAYLOAD");

QString crashWriterPath()
{
    return QStringLiteral(CORVANET_TEST_BINARY_DIR "/bin/corvanet-crashwriter");
}

// The payload the writer stores with counter n.
QString payloadFor(qint64 n)
{
    return n % 2 == 0 ? QString(48 * 1024, QLatin1Char('a')) : QString(40 * 1024, QLatin1Char('b'));
}

quint32 crashSeed()
{
    bool ok = false;
    const quint32 fromEnv = qEnvironmentVariable("CORVANET_CRASH_SEED").toUInt(&ok);
    return ok ? fromEnv : QRandomGenerator::global()->generate();
}

// One run of the writer: started, given time to write, killed. With
// `afterFirstWrite` the random while starts once the writer reported a
// write, so a loaded machine (slow starts, slow flushes) still kills many
// runs in the middle of later writes, not only before the first.
struct KilledRun {
    bool ready = false;
    qint64 lastReported = -1; // the last write the writer said had returned; -1: none
    QString output;
};

KilledRun runAndKill(const QStringList &args, int delayMs, bool afterFirstWrite = false)
{
    KilledRun run;
    QProcess p;
    p.setProgram(crashWriterPath());
    p.setArguments(args);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start();
    if (!p.waitForStarted(10000))
        return run;
    QByteArray out;
    // Wait for "ready" (the store or the log is open), then a random while.
    QElapsedTimer waited;
    waited.start();
    while (!out.contains('\n') && p.state() == QProcess::Running && waited.elapsed() < 10000) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    run.ready = out.startsWith("ready\n");
    while (afterFirstWrite && run.ready && out.count('\n') < 2 && p.state() == QProcess::Running
           && waited.elapsed() < 10000) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    if (delayMs > 0)
        QThread::msleep(ulong(delayMs));
    ::kill(pid_t(p.processId()), SIGKILL);
    p.waitForFinished(10000);
    out += p.readAllStandardOutput();
    run.output = QString::fromLatin1(out);
    const QStringList lines = run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        bool ok = false;
        const qint64 n = line.toLongLong(&ok);
        if (ok)
            run.lastReported = n;
    }
    return run;
}

// A line of the writer cut off by a kill: a beginning of
// "[INFO] <stamp>: line <n> <4000 dots>". Its number when it got that far.
bool isCutLine(const QByteArray &s, qint64 *number)
{
    static const QByteArray shape = "[INFO] 0000-00-00 00:00:00.000: line ";
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    qsizetype i = 0;
    for (; i < s.size() && i < shape.size(); ++i)
        if (shape[i] == '0' ? !digit(s[i]) : s[i] != shape[i])
            return false;
    const qsizetype numberStart = i;
    while (i < s.size() && digit(s[i]))
        ++i;
    if (i == s.size())
        return true;
    if (i == numberStart || s[i] != ' ')
        return false;
    *number = s.mid(numberStart, i - numberStart).toLongLong();
    qsizetype dots = 0;
    for (++i; i < s.size() && s[i] == '.'; ++i)
        ++dots;
    return i == s.size() && dots < 4000;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}


class CrashSafeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!QFile::exists(crashWriterPath()))
            QSKIP("corvanet-crashwriter is not built (it is built with the tests)");
    }

    // SIGKILL at random moments while the store is written in a loop: it
    // always opens, with the old value or the new one.
    void preferenceStoreSurvivesKills()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("AppData/preferences.json"));
        const quint32 seed = crashSeed();
        QRandomGenerator random(seed);

        qint64 stored = 0; // the counter the store held after the last kill (0: none yet)
        int kept = 0, advanced = 0, sawWrites = 0;
        for (int kill = 1; kill <= kKills; ++kill) {
            const int delay = random.bounded(0, 20);
            const KilledRun run =
                runAndKill({QStringLiteral("prefs"), file, QString::number(stored + 1)}, delay, kill % 2 == 0);
            QVERIFY2(run.ready, qPrintable(QStringLiteral("kill %1: the writer never got ready: %2").arg(kill).arg(run.output)));
            if (run.lastReported > 0)
                ++sawWrites;
            const qint64 before = run.lastReported > 0 ? run.lastReported : stored;

            PreferenceStore store(file);
            try {
                store.open();
            } catch (const PreferenceStore::OpenError &e) {
                QFAIL(qPrintable(QStringLiteral("kill %1 (seed %2, %3 ms): the store does not open: %4")
                                     .arg(kill).arg(seed).arg(delay).arg(QString::fromUtf8(e.what()))));
            }
            if (stored == 0 && run.lastReported <= 0 && !store.contains(kCounterKey))
                continue; // killed before the very first write
            const std::optional<qint64> counter = store.getInt(kCounterKey);
            QVERIFY2(counter, qPrintable(QStringLiteral("kill %1 (seed %2): the counter is gone").arg(kill).arg(seed)));
            // The last write reported, or the one under way when the kill came.
            QVERIFY2(*counter == before || *counter == before + 1,
                     qPrintable(QStringLiteral("kill %1 (seed %2, %3 ms): counter %4, last reported %5")
                                    .arg(kill).arg(seed).arg(delay).arg(*counter).arg(before)));
            // Never one write's counter with the other's payload.
            QVERIFY2(store.getString(kPayloadKey) == payloadFor(*counter),
                     qPrintable(QStringLiteral("kill %1 (seed %2): payload does not match counter %3")
                                    .arg(kill).arg(seed).arg(*counter)));
            (*counter == before ? kept : advanced)++;
            stored = *counter;
        }
        // The writer does write: every other run is killed only after a
        // reported write, so at least those count.
        QVERIFY2(sawWrites >= kKills / 2, qPrintable(QStringLiteral("only %1 runs wrote anything").arg(sawWrites)));
        // Killed writes leave no half-written files beside the store.
        const QStringList left = QDir(dir.filePath(QStringLiteral("AppData"))).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList{QStringLiteral("preferences.json")});
        qInfo("preference store: %d kills (seed %u), %d runs wrote; opened with the last reported value %d times, "
              "with the value being written %d times, never failed",
              kKills, seed, sawWrites, kept, advanced);
    }

    // SIGKILL at random moments while the logger writes and rotates: at most
    // the line being written is lost, and rotation keeps both backups.
    void logRotationSurvivesKills()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString docs = dir.filePath(QStringLiteral("Documents"));
        const QString current = docs + QStringLiteral("/Corvanet/") + AppLogger::kAppFileName;
        const quint32 seed = crashSeed();
        QRandomGenerator random(seed);
        static const QRegularExpression lineForm(
            QStringLiteral(R"(^\[INFO\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}: line (\d+) \.{4000}$)"));
        constexpr qint64 kLineBytes = 4040; // stamp, number and filler, roughly

        // A number is skipped between runs, so a line under way at a kill is
        // either there or not, never confused with the next run's first line.
        QList<qint64> inFlight; // the numbers being written when a run was killed
        qint64 next = 1;
        qint64 last = 0;
        qint64 reportedLines = 0;
        int lostInFlight = 0, keptInFlight = 0, rotations = 0, cutLines = 0;
        QByteArray lastBackup;
        for (int kill = 1; kill <= kKills; ++kill) {
            const int delay = random.bounded(0, 20);
            const KilledRun run = runAndKill({QStringLiteral("log"), docs, QString::number(next)}, delay);
            QVERIFY2(run.ready, qPrintable(QStringLiteral("kill %1: the writer never got ready: %2").arg(kill).arg(run.output)));
            // The newest line reported so far, by this run or an earlier one,
            // and the one this run was writing when it was killed.
            const qint64 underWay = run.lastReported > 0 ? run.lastReported + 1 : next;
            if (run.lastReported > 0) {
                reportedLines += run.lastReported - next + 1;
                last = run.lastReported;
            }
            inFlight << underWay;
            next = underWay + 1;

            const QByteArray backup2 = readAll(current + QStringLiteral(".2"));
            const QByteArray backup1 = readAll(current + QStringLiteral(".1"));
            const QByteArray now = readAll(current);
            if (backup1 != lastBackup) {
                ++rotations;
                lastBackup = backup1;
            }
            const QByteArray all = backup2 + backup1 + now;
            const QString where = QStringLiteral("kill %1 (seed %2, %3 ms)").arg(kill).arg(seed).arg(delay);

            // Whole lines only, in order, each a successor of the one before
            // or jumping over a line that was being written at a kill.
            // A line cut off by a kill stays cut off (the next start ends it
            // with a line feed), but only the line under way at a kill.
            QList<qint64> numbers;
            const QList<QByteArray> lines = all.split('\n');
            int cut = 0;
            for (int i = 0; i < lines.size(); ++i) {
                const QByteArray &line = lines[i];
                if (line.isEmpty() && i == lines.size() - 1)
                    break;
                const QRegularExpressionMatch m = lineForm.match(QString::fromUtf8(line));
                if (m.hasMatch()) {
                    numbers << m.captured(1).toLongLong();
                    continue;
                }
                qint64 n = -1;
                QVERIFY2(isCutLine(line, &n), qPrintable(where + QStringLiteral(": a broken line: ") + QString::fromUtf8(line.left(80))));
                QVERIFY2(n < 0 || inFlight.contains(n),
                         qPrintable(where + QStringLiteral(": line %1 is cut off, but was not being written at a kill").arg(n)));
                ++cut;
            }
            cutLines = std::max(cutLines, cut);
            QVERIFY2(!numbers.isEmpty() || last == 0, qPrintable(where + QStringLiteral(": the log is empty")));
            // Several runs in a row may be killed before their first line was
            // whole: every number skipped must be one that was under way.
            for (int i = 1; i < numbers.size(); ++i) {
                const qint64 a = numbers[i - 1], b = numbers[i];
                bool onlyUnderWaySkipped = b > a;
                for (qint64 n = a + 1; n < b && onlyUnderWaySkipped; ++n)
                    onlyUnderWaySkipped = inFlight.contains(n);
                QVERIFY2(onlyUnderWaySkipped, qPrintable(where + QStringLiteral(": line %1 follows line %2").arg(b).arg(a)));
            }
            if (last > 0) {
                // The newest reported line is there; the one under way may be.
                auto tail = [](const QByteArray &text) {
                    QStringList out;
                    for (const QByteArray &l : text.split('\n').mid(std::max<qsizetype>(0, text.count('\n') - 1)))
                        out << QString::fromUtf8(l.left(48));
                    return QStringLiteral("%1 bytes, ends [%2]").arg(text.size()).arg(out.join(QStringLiteral(" / ")));
                };
                QVERIFY2(numbers.constLast() == last || (numbers.constLast() > last && inFlight.contains(numbers.constLast())),
                         qPrintable(where + QStringLiteral(": the log ends at %1, last reported %2; .2: %3; .1: %4; file: %5; writer said: %6")
                                               .arg(numbers.constLast()).arg(last)
                                               .arg(tail(backup2), tail(backup1), tail(now), run.output.right(40))));
                (numbers.constLast() == underWay ? keptInFlight : lostInFlight)++;
            }
            // Rotation keeps two full backups: what is kept never falls below
            // the smaller of what was written and two files' worth.
            const qint64 must = std::min(reportedLines * kLineBytes, 2 * AppLogger::kRotateThreshold) - 2 * kLineBytes;
            QVERIFY2(all.size() >= must, qPrintable(where + QStringLiteral(": %1 bytes kept, at least %2 expected")
                                                               .arg(all.size()).arg(must)));
        }
        QVERIFY2(rotations >= 10, qPrintable(QStringLiteral("only %1 rotations seen").arg(rotations)));
        // The file and its two backups (some of them, after a kill in the
        // middle of a rotation), nothing else.
        const QStringList left = QDir(docs + QStringLiteral("/Corvanet"))
                                     .entryList({AppLogger::kAppFileName + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
        for (const QString &name : left)
            QVERIFY2(name == AppLogger::kAppFileName || name == AppLogger::kAppFileName + QStringLiteral(".1")
                         || name == AppLogger::kAppFileName + QStringLiteral(".2"),
                     qPrintable(name));
        qInfo("application log: %d kills (seed %u), %lld lines reported, %d rotations seen; the line under way was "
              "missing %d times and there %d times (at most %d cut off lines in the kept files at once), no other "
              "line was lost",
              kKills, seed, reportedLines, rotations, lostInFlight, keptInFlight, cutLines);
    }
};

CORVANET_TEST_GUILESS_MAIN(CrashSafeTest)

} // namespace crashsafe

#include "tst_crashsafe.moc"

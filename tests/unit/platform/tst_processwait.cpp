// Waiting on a program's state changes: every way a program ends (or never
// starts) wakes the waiter, and a limit bounds a program that keeps running.
// "true", "false" and "sleep" stand in for the tools; no shell is involved.

#include "platform/linux/ProcessWait.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

using namespace corvanet;
using namespace std::chrono_literals;

namespace {

struct WaitOutcome {
    QProcess::ProcessState state = QProcess::NotRunning;
    QProcess::ProcessError error = QProcess::UnknownError;
    int wakes = 0;
    qint64 elapsedMs = 0;
};

// Loops the way the platform's command runners do, counting the wakes.
QCoro::Task<WaitOutcome> runAndWait(QString program, QStringList arguments, std::optional<std::chrono::milliseconds> limit,
                                    std::chrono::milliseconds deadline)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments, QIODevice::ReadOnly);
    WaitOutcome out;
    while (process.state() != QProcess::NotRunning && clock.elapsed() < deadline.count()) {
        co_await waitForStateChange(process, limit);
        ++out.wakes;
    }
    out.state = process.state();
    out.error = process.error();
    out.elapsedMs = clock.elapsed();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    co_return out;
}

} // namespace

class TestProcessWait : public QObject {
    Q_OBJECT
private slots:
    void everyEndingWakesTheWaiter_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::newRow("exits 0") << "true" << QStringList{} << int(QProcess::UnknownError);
        QTest::newRow("exits 1") << "false" << QStringList{} << int(QProcess::UnknownError);
        QTest::newRow("never starts") << "corvanet-no-such-program" << QStringList{} << int(QProcess::FailedToStart);
    }
    void everyEndingWakesTheWaiter()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        // No limit: only the state changes can end the wait.
        const WaitOutcome out = QCoro::waitFor(runAndWait(program, arguments, std::nullopt, 20s));
        QCOMPARE(out.state, QProcess::NotRunning);
        QCOMPARE(int(out.error), error);
        QVERIFY(out.wakes >= 1);
        QVERIFY2(out.elapsedMs < 15000, qPrintable(QString::number(out.elapsedMs)));
    }

    void limitEndsTheWaitOnARunningProgram()
    {
        const WaitOutcome out = QCoro::waitFor(runAndWait(QStringLiteral("sleep"), {QStringLiteral("30")}, 100ms, 600ms));
        QCOMPARE(out.state, QProcess::Running);
        // Started, then woken by the limit until the deadline: several wakes,
        // none of which waited for the program.
        QVERIFY(out.wakes >= 2);
        QVERIFY2(out.elapsedMs < 10000, qPrintable(QString::number(out.elapsedMs)));
    }
};

CORVANET_TEST_GUILESS_MAIN(TestProcessWait)
#include "tst_processwait.moc"

// A sleep that ends with its owner: loops and retries of an object must not
// outlive it waiting for a timer (or forever, once the event loop is gone).

#include "core/util/OwnedSleep.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

#include <memory>

using namespace corvanet;
using namespace std::chrono_literals;

namespace {

struct SleepProbe {
    bool resumed = false;
    bool ownerGoneOnResume = false;
};

// Sleeps on `owner` and notes what it sees when it resumes.
QCoro::Task<> sleepAndNote(QObject *owner, std::chrono::milliseconds period, std::shared_ptr<SleepProbe> probe)
{
    QPointer<QObject> guard(owner);
    co_await sleepWhileAlive(owner, period);
    probe->resumed = true;
    probe->ownerGoneOnResume = guard.isNull();
}

} // namespace

class TestOwnedSleep : public QObject {
    Q_OBJECT
private slots:
    void endsAfterThePeriodWhileTheOwnerLives()
    {
        QObject owner;
        auto probe = std::make_shared<SleepProbe>();
        QElapsedTimer clock;
        clock.start();
        QCoro::Task<> task = sleepAndNote(&owner, 50ms, probe);
        QVERIFY(!probe->resumed);
        QTRY_VERIFY(probe->resumed);
        QVERIFY(clock.elapsed() >= 45);
        QVERIFY(!probe->ownerGoneOnResume);
        QVERIFY(task.isReady());
    }

    // The case that matters: a ten-minute sleep ends inside the owner's
    // destruction, and the waiter already sees its owner gone.
    void endsAtOnceWhenTheOwnerIsDestroyed()
    {
        auto owner = std::make_unique<QObject>();
        auto probe = std::make_shared<SleepProbe>();
        QCoro::Task<> task = sleepAndNote(owner.get(), 10min, probe);
        QCoreApplication::processEvents();
        QVERIFY(!probe->resumed);
        owner.reset();
        QVERIFY(probe->resumed);
        QVERIFY(probe->ownerGoneOnResume);
        QVERIFY(task.isReady());
    }

    void noOwnerDoesNotSleep()
    {
        auto probe = std::make_shared<SleepProbe>();
        QCoro::Task<> task = sleepAndNote(nullptr, 10min, probe);
        QVERIFY(probe->resumed);
        QVERIFY(task.isReady());
    }

    // Many sleepers on one owner all end with it, each once; a sleep that
    // already ended is not woken again by the owner's end.
    void everySleeperEndsOnceWithItsOwner()
    {
        auto owner = std::make_unique<QObject>();
        auto early = std::make_shared<SleepProbe>();
        QCoro::Task<> earlyTask = sleepAndNote(owner.get(), 1ms, early);
        QTRY_VERIFY(early->resumed);
        early->resumed = false;

        std::vector<std::shared_ptr<SleepProbe>> probes;
        std::vector<QCoro::Task<>> tasks;
        for (int i = 0; i < 3; ++i) {
            probes.push_back(std::make_shared<SleepProbe>());
            tasks.push_back(sleepAndNote(owner.get(), 10min, probes.back()));
        }
        owner.reset();
        for (const auto &p : probes) {
            QVERIFY(p->resumed);
            QVERIFY(p->ownerGoneOnResume);
        }
        for (const auto &t : tasks)
            QVERIFY(t.isReady());
        QVERIFY(!early->resumed);
    }
};

CORVANET_TEST_GUILESS_MAIN(TestOwnedSleep)
#include "tst_ownedsleep.moc"

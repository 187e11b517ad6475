#include "core/logging/AppLogger.h"
#include "support/TestEnv.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/SingleInstance.h"
#include "ui/shell/Tray.h"
#include "ui/shell/WindowBehavior.h"

#include <QAction>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;

namespace {

class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

struct WindowFixture {
    QTemporaryDir dir;
    Platform platform = fakePlatform(dir.path());
    AppLogger logger{*platform.paths};
    QStringList logLines;
    MainWindow window;
    Tray tray{window, logger};
    int ends = 0;

    WindowFixture()
    {
        logger.setConsoleSink([this](const QString &line) { logLines << line; });
        tray.setEndApplication([this] { ++ends; });
    }
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
};

QString uniqueName()
{
    return QStringLiteral("corvanet-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

} // namespace

class TstWindow : public QObject {
    Q_OBJECT

private slots:
    void closeButtonHides()
    {
        WindowFixture f;
        QVERIFY(f.show());
        QSignalSpy requested(&f.window, &MainWindow::closeRequested);
        const QMetaObject::Connection behaviour = useCloseBehavior(f.window);
        QVERIFY(!f.window.close());
        QCOMPARE(requested.count(), 1);
        QVERIFY(!f.window.isVisible());
        QCOMPARE(f.ends, 0);
        // Torn down: the close event no longer hides, and still cannot close.
        QObject::disconnect(behaviour);
        QVERIFY(f.show());
        QVERIFY(!f.window.close());
        QVERIFY(f.window.isVisible());
    }

    void trayMenuItemsInOrder()
    {
        WindowFixture f;
        const QList<QAction *> actions = f.tray.menu()->actions();
        QCOMPARE(actions.size(), 5);
        const QStringList keys = {Tray::kShowWindow, QString(), Tray::kHideWindow, QString(), Tray::kExitApp};
        const QStringList labels = {QStringLiteral("显示"), QString(), QStringLiteral("隐藏"), QString(),
                                    QStringLiteral("退出")};
        for (int i = 0; i < actions.size(); ++i) {
            QCOMPARE(actions.at(i)->isSeparator(), keys.at(i).isEmpty());
            QCOMPARE(actions.at(i)->data().toString(), keys.at(i));
            QCOMPARE(actions.at(i)->text(), labels.at(i));
            if (actions.at(i)->isSeparator())
                QVERIFY(!actions.at(i)->isEnabled());
        }
        QCOMPARE(Tray::kIconPath, QStringLiteral(":/assets/icon/app_icon_32.ico"));
        QVERIFY(!QIcon(Tray::kIconPath).pixmap(32, 32).isNull());
    }

    void trayActionsOnTheWindow()
    {
        WindowFixture f;
        QVERIFY(f.show());
        QCoro::waitFor(f.tray.onTrayMenuItemClick(Tray::kHideWindow));
        QVERIFY(!f.window.isVisible());
        // Hiding a hidden window changes nothing.
        QCoro::waitFor(f.tray.onTrayMenuItemClick(Tray::kHideWindow));
        QVERIFY(!f.window.isVisible());
        QCoro::waitFor(f.tray.onTrayMenuItemClick(Tray::kShowWindow));
        QVERIFY(f.window.isVisible());
        f.window.hide();
        f.tray.onTrayIconMouseDown();
        QVERIFY(f.window.isVisible());
        // A minimised window comes back too.
        f.window.setWindowState(Qt::WindowMinimized);
        f.tray.onTrayIconMouseDown();
        QVERIFY(!(f.window.windowState() & Qt::WindowMinimized));
        // Unknown keys do nothing; the menu's own action runs the same handler.
        QCoro::waitFor(f.tray.onTrayMenuItemClick(QStringLiteral("other")));
        QVERIFY(f.window.isVisible());
        f.tray.menu()->actions().at(2)->trigger();
        QTRY_VERIFY(!f.window.isVisible());
        QCOMPARE(f.ends, 0);
    }

    void exitWaitsForTheTunnelFirst()
    {
        WindowFixture f;
        Gate tunnelClosed;
        int disconnects = 0;
        f.tray.setBeforeExit([&]() -> QCoro::Task<> {
            ++disconnects;
            return [](Gate *gate) -> QCoro::Task<> { co_await qCoro(gate, &Gate::opened); }(&tunnelClosed);
        });
        QCoro::Task<> exiting = f.tray.onTrayMenuItemClick(Tray::kExitApp);
        QCOMPARE(disconnects, 1);
        QCOMPARE(f.ends, 0);
        // A second exit while the tunnel closes starts nothing new.
        QCoro::waitFor(f.tray.onTrayMenuItemClick(Tray::kExitApp));
        QCOMPARE(disconnects, 1);
        emit tunnelClosed.opened();
        QCoro::waitFor(exiting);
        QCOMPARE(f.ends, 1);
    }

    void exitEndsEvenWhenTheDisconnectFails()
    {
        WindowFixture f;
        f.tray.setBeforeExit([]() -> QCoro::Task<> {
            return []() -> QCoro::Task<> {
                throw std::runtime_error("core gone");
                co_return;
            }();
        });
        QCoro::waitFor(f.tray.onTrayMenuItemClick(Tray::kExitApp));
        QCOMPARE(f.ends, 1);
        QVERIFY(f.logLines.join(QLatin1Char('\n')).contains(QStringLiteral("core gone")));
    }

    void withoutATrayTheApplicationRunsAndLogsOnce()
    {
        if (QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("this desktop has a tray");
        WindowFixture f;
        f.tray.install();
        f.tray.install();
        QVERIFY(!f.tray.isInstalled());
        QCOMPARE(f.logLines.filter(QStringLiteral("系统托盘")).size(), 1);
        // The menu's handlers still work.
        QVERIFY(f.show());
        QCoro::waitFor(f.tray.onTrayMenuItemClick(Tray::kHideWindow));
        QVERIFY(!f.window.isVisible());
    }

    void revealAfterTheDelayAndOnRestoreOrFocus()
    {
        WindowFixture f;
        QVERIFY(!f.window.isVisible());
        WindowShowOnActivate activation(f.window, milliseconds(30));
        QVERIFY(!f.window.isVisible());
        QTRY_VERIFY(f.window.isVisible());

        f.window.hide();
        emit f.window.windowRestored();
        QVERIFY(f.window.isVisible());
        f.window.hide();
        emit f.window.windowActivated();
        QVERIFY(f.window.isVisible());
        // A visible window is left as it is.
        const QRect where = f.window.geometry();
        emit f.window.windowActivated();
        QCOMPARE(f.window.geometry(), where);
    }

    void secondLaunchHandsOver()
    {
        const QString name = uniqueName();
        SingleInstance first(name, milliseconds(500));
        QVERIFY(QCoro::waitFor(first.claim()));
        QVERIFY(first.isPrimary());
        QSignalSpy asked(&first, &SingleInstance::activationRequested);

        SingleInstance second(name, milliseconds(500));
        QCOMPARE(QCoro::waitFor(second.claim()), false);
        QVERIFY(!second.isPrimary());
        QVERIFY(asked.count() == 1 || asked.wait(2000));
        QCOMPARE(asked.count(), 1);

        // Another name is another user: no hand-over there.
        SingleInstance stranger(uniqueName(), milliseconds(200));
        QVERIFY(QCoro::waitFor(stranger.claim()));
    }

    void nameIsFreeOnceTheFirstEnds()
    {
        const QString name = uniqueName();
        {
            SingleInstance first(name, milliseconds(200));
            QVERIFY(QCoro::waitFor(first.claim()));
        }
        SingleInstance next(name, milliseconds(200));
        QVERIFY(QCoro::waitFor(next.claim()));
        QVERIFY(SingleInstance::defaultServerName().startsWith(QStringLiteral("corvanet-")));
        QCOMPARE(SingleInstance::defaultServerName(), SingleInstance::defaultServerName());
    }
};

QTEST_MAIN(TstWindow)
#include "tst_window.moc"

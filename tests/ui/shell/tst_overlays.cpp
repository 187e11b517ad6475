/*
 * Drives the widgets that lie over a page, from messages and modal layers to the snack bar, along
 * with design scaling and the light and dark theme. Tests that need pages build their own fixture,
 * so no page or layer carries over from one to the next; the desktop palette is shared, and tests
 * that change the application palette put it back. Results of dialogs, sheets and pushed pages are
 * QCoro tasks, which start running when called: a layer is open as soon as the call returns, and
 * its task becomes ready when the layer closes. Many checks read isReady() straight after an
 * action, with no event loop in between, because waiters must resume within the action itself.
 * Deferred deletions are flushed before leftover widgets are counted.
 */
#include "support/ShellFixture.h"
#include "ui/shell/BottomSheet.h"
#include "ui/shell/GlobalLoading.h"
#include "ui/shell/MessageOverlay.h"
#include "ui/shell/ModalLayer.h"
#include "ui/shell/MyAlertDialog.h"
#include "ui/shell/MyLayoutBuilder.h"
#include "ui/shell/Scale.h"
#include "ui/shell/Screen.h"
#include "ui/shell/SnackBar.h"
#include "ui/shell/Theme.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QPushButton>
#include <QSignalSpy>
#include <QVariantAnimation>
#include <QtTest>

#include <memory>
#include <optional>

using namespace corvanet;
using namespace corvanet::test;

namespace {

// A page with one button that counts its clicks.
class ButtonScreen : public Screen {
public:
    ButtonScreen(AppContext &ctx, Navigator &nav, const QVariant &) : Screen(ctx, nav)
    {
        button = new QPushButton(QStringLiteral("press"), this);
        // A fixed place lets tests aim at the button by coordinates: the point (5, 5) inside it is
        // (25, 25) on the page.
        button->setGeometry(20, 20, 120, 40);
        connect(button, &QPushButton::clicked, this, [this] { ++clicks; });
    }
    QPushButton *button;
    int clicks = 0;
};

// A started shell whose three routes all show a ButtonScreen, so a test tells pages apart by route
// name and not by widget type.
struct Shell : ShellFixture {
    // The default timing keeps waits short. A test passes Timing{} when a message must still be up
    // while it looks.
    explicit Shell(Timing timing = Timing::fast()) : ShellFixture(QStringLiteral("zh_CN"), timing)
    {
        for (const char *r : {"ConnectScreen", "SettingScreen", "LogScreen"})
            nav().registerScreen<ButtonScreen>(QString::fromLatin1(r));
        // This lands on ConnectScreen, the route the pop tests expect to find under a pushed page.
        // Routes are registered first so that the start can build one of them.
        nav().start(QStringLiteral("/"));
    }
    // Null when there is no current widget or it is not a ButtonScreen.
    ButtonScreen *page() const { return dynamic_cast<ButtonScreen *>(nav().currentWidget()); }
    MessageOverlay &overlay() const { return root->messageOverlay(); }
    // In opening order: the layer opened last is the last entry.
    QList<ModalLayer *> layers() const { return ModalLayer::openOn(root.get()); }
    // A dialog or an action sheet opened over the current page: its result.
    QCoro::Task<QVariant> openDialogOrSheet(const QString &kind)
    {
        // Both handlers are left empty; the tests that use this close the dialog through the
        // navigator or with closeWith().
        if (kind == QLatin1String("dialog"))
            return MyAlertDialog::present(nav(), QStringLiteral("t"), QStringLiteral("c"), {}, {});
        auto *sheet = new ActionSheet(nav(), QStringLiteral("上报?"), QStringLiteral("取消"));
        sheet->openSheet();
        return sheet->result();
    }
};

// Awaits a layer's result and notes the route on top when it came; the
// frame holds all it uses, so it may outlive the test's locals.
QCoro::Task<QVariant> routeWhenClosed(QCoro::Task<QVariant> layerResult, QPointer<Navigator> nav,
                                      std::shared_ptr<QStringList> routes)
{
    // The argument is moved into the await, so this coroutine owns the wait. It runs up to this
    // point when called and suspends here until the layer closes.
    const QVariant value = co_await std::move(layerResult);
    // The navigator may have been destroyed during the wait, so the pointer is tested after
    // resuming, not before.
    routes->append(nav ? nav->currentRouteName() : QStringLiteral("<navigator gone>"));
    co_return value;
}

// A widget whose natural size is fixed.
class FixedContent : public QWidget {
public:
    // A default QSize is invalid (-1, -1), and then the natural size is the minimum too: (800,
    // 700) alone cannot shrink, while (800, 600) with (300, 600) can narrow to 300.
    explicit FixedContent(QSize natural, QSize minimum = {}) : m_natural(natural), m_minimum(minimum.isValid() ? minimum : natural) {}
    QSize sizeHint() const override { return m_natural; }
    QSize minimumSizeHint() const override { return m_minimum; }

private:
    QSize m_natural;
    QSize m_minimum;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and calls a slot once for each
// row its _data partner adds.
class TstOverlays : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Nothing has set the application palette yet: this is the desktop's.
        m_desktop = QApplication::palette();
    }

    void errorReplacesTheSpinnerAndGoesAfterItsTime()
    {
        Shell f;
        f.ctx->ui().showSpinner();
        QCOMPARE(f.overlay().kind(), MessageOverlay::Kind::spinner);
        QVERIFY(f.overlay().isVisibleTo(f.root.get()));
        f.ctx->ui().showError(QStringLiteral("网络错误"));
        QCOMPARE(f.overlay().kind(), MessageOverlay::Kind::error);
        QCOMPARE(f.overlay().text(), QStringLiteral("网络错误"));
        // One overlay, one thing in it.
        QCOMPARE(f.root->findChildren<MessageOverlay *>().size(), 1);
        // Retries while the event loop runs, which the message's timer needs in order to fire.
        QTRY_COMPARE(f.overlay().kind(), MessageOverlay::Kind::none);
        QVERIFY(!f.overlay().isVisibleTo(f.root.get()));
    }

    void theSpinnerStaysUntilDismissed()
    {
        Shell f;
        f.ctx->ui().showSpinner();
        // Three times the time a message is given: a spinner that shared the message timer would
        // be gone by now.
        QTest::qWait(3 * int(f.ctx->timing.toast.count()));
        QCOMPARE(f.overlay().kind(), MessageOverlay::Kind::spinner);
        f.ctx->ui().dismiss();
        QCOMPARE(f.overlay().kind(), MessageOverlay::Kind::none);
    }

    void aTapDismissesAMessageBeforeItsTime_data()
    {
        // The kind travels as an int, so the table does not depend on the enum being known to Qt's
        // meta-type system.
        QTest::addColumn<int>("kind");
        QTest::newRow("toast") << int(MessageOverlay::Kind::toast);
        QTest::newRow("error") << int(MessageOverlay::Kind::error);
        QTest::newRow("success") << int(MessageOverlay::Kind::success);
        QTest::newRow("spinner") << int(MessageOverlay::Kind::spinner);
    }
    void aTapDismissesAMessageBeforeItsTime()
    {
        QFETCH(int, kind);
        Shell f(Timing{}); // messages stay the full 2 s
        UiPort &ui = f.ctx->ui();
        switch (MessageOverlay::Kind(kind)) {
        case MessageOverlay::Kind::toast: ui.showToast(QStringLiteral("已复制")); break;
        case MessageOverlay::Kind::error: ui.showError(QStringLiteral("失败")); break;
        case MessageOverlay::Kind::success: ui.showSuccess(QStringLiteral("Success")); break;
        // The spinner row lands here. It has no time to run out, yet a tap must remove it like the
        // others.
        default: ui.showSpinner(); break;
        }
        QCOMPARE(int(f.overlay().kind()), kind);
        // The overlay must react within the click: the next check runs no event loop, and with the
        // full time set the timer cannot be what cleared it.
        QTest::mouseClick(&f.overlay(), Qt::LeftButton, {}, f.overlay().rect().center());
        QCOMPARE(f.overlay().kind(), MessageOverlay::Kind::none);
    }

    void clicksOutsideTheMessageReachThePage()
    {
        Shell f(Timing{});
        QVERIFY(f.show());
        f.ctx->ui().showToast(QStringLiteral("你好"));
        const QRect box = f.overlay().geometry();
        // QTest::mouseClick hands the event to the widget it is given without looking at what lies
        // on top. It is this size check that shows the overlay covers only the middle and leaves
        // the rest of the window to the page.
        QVERIFY(box.width() < 300 && box.height() < 200);
        QVERIFY(box.contains(f.root->rect().center()));
        QTest::mouseClick(f.page()->button, Qt::LeftButton);
        QCOMPARE(f.page()->clicks, 1);
        // The click on the page must not count as a tap on the message.
        QCOMPARE(f.overlay().kind(), MessageOverlay::Kind::toast);
    }

    void toastDurationIsTheCallers()
    {
        Shell f(Timing{});
        f.ctx->ui().showToast(QStringLiteral("short"), std::chrono::milliseconds(20));
        // The limit of 1000 ms lies below the default 2 s, so the check passes only if the 20 ms
        // given by the caller were used.
        QTRY_COMPARE_WITH_TIMEOUT(f.overlay().kind(), MessageOverlay::Kind::none, 1000);
    }

    void uiPortNavigatesAndFollowsTheLanguage()
    {
        Shell f;
        UiPort &ui = f.ctx->ui();
        QVERIFY(ui.hasCurrentScreen());
        QVERIFY(ui.isChinese());
        QCOMPARE(ui.tr2(QStringLiteral("连接"), QStringLiteral("Connect")), QStringLiteral("连接"));
        // tr2 must look the language up at each call: the same port gives the other text right
        // after the switch.
        f.lang->switchLocale();
        QCOMPARE(ui.tr2(QStringLiteral("连接"), QStringLiteral("Connect")), QStringLiteral("Connect"));
        f.nav().push(QStringLiteral("SettingScreen"));
        ui.goTo(QStringLiteral("LogScreen"));
        // With SettingScreen pushed the depth was 2. goTo replaces the whole stack instead of
        // adding a third page.
        QCOMPARE(f.nav().stackDepth(), 1);
        QCOMPARE(f.nav().currentRouteName(), QStringLiteral("LogScreen"));
    }

    void globalLoadingHideTwiceClosesOneLayer()
    {
        Shell f;
        f.nav().push(QStringLiteral("SettingScreen"));
        // A sheet opened before the indicator must survive both hides.
        auto *sheet = new ActionSheet(f.nav(), QString(), QStringLiteral("取消"));
        sheet->openSheet();
        GlobalLoading loading(f.nav());
        loading.show();
        QVERIFY(loading.isShown());
        // The sheet and the indicator. The indicator must be the newer one, or the second hide
        // could not be seen to spare the sheet.
        QCOMPARE(f.layers().size(), 2);
        QCOMPARE(f.layers().last()->objectName(), QStringLiteral("globalLoading"));
        loading.hide();
        loading.hide();
        QVERIFY(!loading.isShown());
        // The first hide took the indicator and the second found nothing of its own. Had it closed
        // whatever was on top, the sheet would be gone and this would be 0.
        QCOMPARE(f.layers().size(), 1);
        QCOMPARE(f.layers().first(), sheet);
        // The hides must not pop a page either: the start page and SettingScreen remain.
        QCOMPARE(f.nav().stackDepth(), 2);
        // A hide without a show is harmless too.
        GlobalLoading other(f.nav());
        other.hide();
        QCOMPARE(f.layers().size(), 1);
    }

    // A 401 or a sign-out replaces every page; the dialogs, sheets and
    // indicators opened over those pages go with them, and whoever awaits
    // them resumes without a value once the new page is in place.
    void replacingTheStackClosesTheLayersOfItsPages_data()
    {
        // Each list names the layers in the order they are opened, so later entries lie on top.
        QTest::addColumn<QStringList>("kinds");
        QTest::newRow("dialog") << QStringList{QStringLiteral("dialog")};
        QTest::newRow("sheet") << QStringList{QStringLiteral("sheet")};
        QTest::newRow("loading indicator") << QStringList{QStringLiteral("loading")};
        QTest::newRow("dialog over a sheet") << QStringList{QStringLiteral("sheet"), QStringLiteral("dialog")};
        QTest::newRow("window-wide layer stays")
            << QStringList{QStringLiteral("sheet"), QStringLiteral("window"), QStringLiteral("loading")};
    }
    void replacingTheStackClosesTheLayersOfItsPages()
    {
        QFETCH(QStringList, kinds);
        Shell f;
        QVERIFY(f.show());
        f.nav().push(QStringLiteral("SettingScreen"));
        // Ends the page change first, so the layers open over a settled SettingScreen.
        f.nav().finishTransition();
        GlobalLoading loading(f.nav());
        QPointer<ModalLayer> windowWide;
        QStringList routeAtResume;
        std::vector<QCoro::Task<QVariant>> waits;
        // This lambda is itself a coroutine, and its captures live in the closure rather than in
        // the coroutine frame. The closure therefore has to exist until the last wait has resumed,
        // which happens inside go() below.
        auto observe = [&](QCoro::Task<QVariant> layerResult) -> QCoro::Task<QVariant> {
            const QVariant value = co_await std::move(layerResult);
            // Noted at the moment of resuming, so the list shows whether the new page was already
            // in place by then.
            routeAtResume << f.nav().currentRouteName();
            co_return value;
        };
        for (const QString &kind : kinds) {
            if (kind == QLatin1String("dialog") || kind == QLatin1String("sheet")) {
                waits.push_back(observe(f.openDialogOrSheet(kind)));
            } else if (kind == QLatin1String("loading")) {
                loading.show();
            } else {
                // Built on the root widget, where the other kinds are given the navigator. This is
                // the one layer that must outlive the change of pages.
                windowWide = new ModalLayer(f.root.get(), ModalLayer::Options{QColor(0, 0, 0, 0x40), false, true});
                windowWide->open();
            }
        }
        QCOMPARE(f.layers().size(), kinds.size());

        f.nav().go(QStringLiteral("ConnectScreen"));
        QCOMPARE(f.nav().stackDepth(), 1);
        // The layers expected to survive. In the last row three are open (sheet, window, loading)
        // and only the window-wide one is left.
        const QList<ModalLayer *> left = windowWide ? QList<ModalLayer *>{windowWide.data()} : QList<ModalLayer *>{};
        QCOMPARE(f.layers(), left);
        for (QCoro::Task<QVariant> &wait : waits) {
            // Ready at once means go() itself resumed the waiter. Only then does waitFor return
            // without waiting, and an invalid QVariant stands for closed without an answer.
            QVERIFY(wait.isReady());
            QVERIFY(!QCoro::waitFor(wait).isValid());
        }
        // One entry for each awaited layer. The indicator and the window-wide layer have no waiter
        // here, so the last row expects a single ConnectScreen.
        QCOMPARE(routeAtResume, QStringList(waits.size(), QStringLiteral("ConnectScreen")));
        // The new page takes clicks unless the window-wide layer covers it.
        f.nav().finishTransition();
        // childAt finds the topmost widget at that point, as a real click would, so one comparison
        // covers both the free and the covered page.
        const QPoint onButton = f.page()->button->mapTo(f.root.get(), QPoint(5, 5));
        QCOMPARE(f.root->childAt(onButton) == f.page()->button, windowWide.isNull());
        // The flow's own hide afterwards closes nothing else.
        loading.hide();
        QCOMPARE(f.layers(), left);
        // A closed layer leaves openOn() at once but may stay a child of the root until its
        // deferred deletion runs. The count that follows would include it.
        ShellFixture::flushDeletes();
        QCOMPARE(f.root->findChildren<ModalLayer *>().size(), left.size());
    }

    // A pop takes the layers of the page it removes along, as replacing the
    // stack does: a dialog left over the page below would answer for a page
    // that is gone. Layers of the page below and window-wide ones stay.
    void poppingAPageClosesItsLayers_data()
    {
        QTest::addColumn<QStringList>("kinds"); // "below ..." opens over the page under the popped one
        QTest::newRow("dialog") << QStringList{QStringLiteral("dialog")};
        QTest::newRow("sheet") << QStringList{QStringLiteral("sheet")};
        QTest::newRow("loading indicator") << QStringList{QStringLiteral("loading")};
        QTest::newRow("dialog over a sheet") << QStringList{QStringLiteral("sheet"), QStringLiteral("dialog")};
        QTest::newRow("layer of the page below stays")
            << QStringList{QStringLiteral("below dialog"), QStringLiteral("sheet")};
        QTest::newRow("window-wide layer stays") << QStringList{QStringLiteral("window"), QStringLiteral("dialog")};
    }
    void poppingAPageClosesItsLayers()
    {
        QFETCH(QStringList, kinds);
        Shell f;
        QVERIFY(f.show());
        auto routeAtResume = std::make_shared<QStringList>();
        // Not a coroutine itself: it only calls routeWhenClosed, whose frame holds copies of the
        // pointer and the list. A wait can thus stay suspended across rounds without leaning on
        // this closure.
        const auto observe = [&f, routeAtResume](const QString &kind) {
            return routeWhenClosed(f.openDialogOrSheet(kind), &f.nav(), routeAtResume);
        };
        // Only one row opens a layer below. Its wait stays outside the loop because it must remain
        // suspended through both pops.
        std::optional<QCoro::Task<QVariant>> belowWait;
        // Opened before any push, so these belong to the start page. The prefix has six
        // characters: "below dialog" becomes "dialog".
        for (const QString &kind : kinds)
            if (kind.startsWith(QLatin1String("below ")))
                belowWait.emplace(observe(kind.mid(6)));
        // What must still be open after each pop: one dialog in the "below" row, nothing in the
        // others.
        const QList<ModalLayer *> kept = f.layers();

        // Twice in a row: each pop takes only its own page's layers.
        for (int round = 0; round < 2; ++round) {
            f.nav().push(QStringLiteral("SettingScreen"));
            f.nav().finishTransition();
            GlobalLoading loading(f.nav());
            QPointer<ModalLayer> windowWide;
            std::vector<QCoro::Task<QVariant>> waits;
            // Each round counts only its own waiters. The one below adds nothing, as it does not
            // resume before the end.
            routeAtResume->clear();
            for (const QString &kind : kinds) {
                if (kind == QLatin1String("dialog") || kind == QLatin1String("sheet")) {
                    waits.push_back(observe(kind));
                } else if (kind == QLatin1String("loading")) {
                    loading.show();
                } else if (kind == QLatin1String("window")) {
                    windowWide = new ModalLayer(f.root.get(), ModalLayer::Options{QColor(0, 0, 0, 0x40), false, true});
                    windowWide->open();
                }
            }
            // Makes sure the round opened something over the pushed page; otherwise the checks
            // after the pop would hold without proving anything.
            QVERIFY(f.layers().size() > kept.size());

            QVERIFY(f.nav().pop(QStringLiteral("popped")));
            QCOMPARE(f.nav().currentRouteName(), QStringLiteral("ConnectScreen"));
            // Layers are compared in opening order, so the window-wide one, opened after the kept
            // ones, is added at the end.
            QList<ModalLayer *> left = kept;
            if (windowWide)
                left << windowWide.data();
            QCOMPARE(f.layers(), left);
            // The pop's own value, "popped", belongs to whoever awaits the page. The waiters of
            // its layers must resume without any value.
            for (QCoro::Task<QVariant> &wait : waits) {
                QVERIFY(wait.isReady());
                QVERIFY(!QCoro::waitFor(wait).isValid());
            }
            QCOMPARE(*routeAtResume, QStringList(waits.size(), QStringLiteral("ConnectScreen")));
            // The dialog over the page below has not been answered, so its waiter must still be
            // suspended.
            if (belowWait)
                QVERIFY(!belowWait->isReady());
            // The flow's own hide afterwards closes nothing else.
            loading.hide();
            QCOMPARE(f.layers(), left);
            // The pop spares this layer, so it is closed by hand; it would otherwise add to the
            // child count below and to the next round.
            if (windowWide)
                windowWide->closeWith();
            f.nav().finishTransition();
            ShellFixture::flushDeletes();
            QCOMPARE(f.root->findChildren<ModalLayer *>().size(), kept.size());
        }
        // With nothing over it, the page below takes clicks again.
        const QPoint onButton = f.page()->button->mapTo(f.root.get(), QPoint(5, 5));
        // In the "below" row the kept dialog still covers the button, so there childAt must find
        // something else.
        QCOMPARE(f.root->childAt(onButton) == f.page()->button, kept.isEmpty());
        for (ModalLayer *layer : kept)
            layer->closeWith(true);
        // After two pops above it the dialog still delivers its answer: the true passed to
        // closeWith() reaches the waiter unchanged.
        if (belowWait)
            QCOMPARE(QCoro::waitFor(*belowWait), QVariant(true));
    }

    // When the navigator goes (the window closing at the end), nothing is
    // left waiting on it: every layer, also one that outlives pages, and
    // every pushed page resumes its waiter without a value, after the pages
    // were told they are going. A waiter left suspended would never end.
    void navigatorEndResumesEveryWaiter_data()
    {
        QTest::addColumn<QStringList>("kinds");
        QTest::newRow("dialog") << QStringList{QStringLiteral("dialog")};
        QTest::newRow("sheet") << QStringList{QStringLiteral("sheet")};
        QTest::newRow("window-wide layer") << QStringList{QStringLiteral("window")};
        QTest::newRow("pushed page") << QStringList{QStringLiteral("page")};
        QTest::newRow("a page, a sheet and a dialog over it")
            << QStringList{QStringLiteral("page"), QStringLiteral("sheet"), QStringLiteral("dialog")};
    }
    void navigatorEndResumesEveryWaiter()
    {
        QFETCH(QStringList, kinds);
        Shell f;
        QVERIFY(f.show());
        // A guarded pointer, because the page is destroyed while waiters resume and may be gone
        // when one of them looks at it.
        QPointer<Screen> bottom = f.page();
        QVERIFY(bottom);
        QList<bool> toldGoingAtResume;
        std::vector<QCoro::Task<QVariant>> waits;
        auto observe = [&](QCoro::Task<QVariant> result) -> QCoro::Task<QVariant> {
            const QVariant value = co_await std::move(result);
            // True only while the page still exists and has been told it is going. A waiter
            // resumed before that notice, or after the page's destruction, records false.
            toldGoingAtResume << (bottom && bottom->isGoingAway());
            co_return value;
        };
        for (const QString &kind : kinds) {
            if (kind == QLatin1String("dialog") || kind == QLatin1String("sheet")) {
                waits.push_back(observe(f.openDialogOrSheet(kind)));
            } else if (kind == QLatin1String("window")) {
                auto *layer = new ModalLayer(f.root.get(), ModalLayer::Options{QColor(0, 0, 0, 0x40), false, true});
                layer->open();
                // The window-wide layer is awaited here, unlike in the tests above: it outlives
                // pages but must not outlive the navigator unanswered.
                waits.push_back(observe(layer->result()));
            } else {
                // push() returns a task that ends with the page, so a pushed page is a waiter like
                // any layer.
                waits.push_back(observe(f.nav().push(QStringLiteral("SettingScreen"))));
                f.nav().finishTransition();
            }
        }
        // Shows that nothing has ended early, so the resumption checked below comes from the
        // teardown alone.
        for (const QCoro::Task<QVariant> &wait : waits)
            QVERIFY(!wait.isReady());

        // Takes the navigator down along with the window. From here on only the waits and the
        // recorded list may be used, not f.nav() or f.page().
        f.root.reset();
        // One true for each kind: the row with page, sheet and dialog expects three, whatever
        // order they resume in.
        QCOMPARE(toldGoingAtResume, QList<bool>(kinds.size(), true));
        for (QCoro::Task<QVariant> &wait : waits) {
            QVERIFY(wait.isReady());
            QVERIFY(!QCoro::waitFor(wait).isValid());
        }
    }

    void globalLoadingBlocksTheWindow()
    {
        Shell f;
        QVERIFY(f.show());
        GlobalLoading loading(f.nav());
        loading.show();
        // value(0) gives a null pointer for an empty list, so a missing layer fails the next check
        // instead of reading past the end.
        QWidget *layer = f.layers().value(0);
        QVERIFY(layer);
        QCOMPARE(layer->geometry(), f.root->rect());
        auto *indicator = layer->findChild<QWidget *>(QStringLiteral("activityIndicator"));
        QVERIFY(indicator);
        QCOMPARE(indicator->size(), QSize(40, 40));
        QCOMPARE(indicator->geometry().center(), f.root->rect().center());
        // Clicks do not reach the page; the back key does not close it.
        QTest::mouseClick(f.root->childAt(f.page()->button->mapTo(f.root.get(), QPoint(5, 5))), Qt::LeftButton);
        // The click above went to whatever childAt found on top at the button's place. Aimed at
        // the button directly it would have been counted even under the layer.
        QCOMPARE(f.page()->clicks, 0);
        QTest::keyClick(layer, Qt::Key_Escape);
        QVERIFY(loading.isShown());
        QCOMPARE(f.layers().size(), 1);
        // Messages show above it.
        f.ctx->ui().showError(QStringLiteral("x"));
        // Qt draws siblings in the order of the children list, so a higher index means the message
        // lies above the indicator.
        QVERIFY(f.root->children().indexOf(&f.overlay()) > f.root->children().indexOf(layer));
        loading.hide();
        QTest::mouseClick(f.page()->button, Qt::LeftButton);
        // Exactly one click in all: the earlier one was swallowed, not held back and delivered
        // after the hide.
        QCOMPARE(f.page()->clicks, 1);
    }

    void globalLoadingNeedsACurrentScreen()
    {
        // The plain fixture registers no route and starts nothing, so there is no screen to cover.
        // show() must then leave no layer and no shown state behind.
        ShellFixture f;
        GlobalLoading loading(f.nav());
        loading.show();
        QVERIFY(!loading.isShown());
        QVERIFY(ModalLayer::openOn(f.root.get()).isEmpty());
    }

    void alertDialogYieldsWhatItsButtonsCloseWith()
    {
        Shell f;
        // The call runs until the dialog is open and waits there, which is why current() can find
        // it on the next line.
        QCoro::Task<bool> asked = MyAlertDialog::ask(f.nav(), QStringLiteral("返回"), QStringLiteral("返回后需要重新登录"));
        MyAlertDialog *dialog = MyAlertDialog::current(f.nav());
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), QStringLiteral("返回"));
        QCOMPARE(dialog->content(), QStringLiteral("返回后需要重新登录"));
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("alertCancel"));
        auto *confirm = dialog->findChild<QPushButton *>(QStringLiteral("alertConfirm"));
        QCOMPARE(cancel->text(), QStringLiteral("取消"));
        QCOMPARE(confirm->text(), QStringLiteral("确认"));
        // Left to right: Cancel, then Confirm.
        QVERIFY(cancel->mapTo(dialog, QPoint()).x() < confirm->mapTo(dialog, QPoint()).x());
        // A tap outside does not close it.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(!asked.isReady());
        QTest::mouseClick(confirm, Qt::LeftButton);
        // The button's click closes the dialog and resumes the waiter in one go, before mouseClick
        // returns.
        QVERIFY(asked.isReady());
        QCOMPARE(QCoro::waitFor(asked), true);

        // The button texts follow the language when a dialog is made, so the switch is tested with
        // a new dialog.
        f.lang->switchLocale();
        QCoro::Task<bool> again = MyAlertDialog::ask(f.nav(), QStringLiteral("Return"), QStringLiteral("Sure?"));
        dialog = MyAlertDialog::current(f.nav());
        QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("alertCancel"))->text(), QStringLiteral("Cancel"));
        QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("alertConfirm"))->text(), QStringLiteral("Confirm"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("alertCancel")), Qt::LeftButton);
        QCOMPARE(QCoro::waitFor(again), false);
        // Lets the closed dialogs be deleted before checking that none is reported as current.
        ShellFixture::flushDeletes();
        QVERIFY(!MyAlertDialog::current(f.nav()));
    }

    void alertDialogHandlersDecide()
    {
        Shell f;
        int cancels = 0;
        // A handler receives the dialog and alone decides whether it closes: this Cancel only
        // counts, while Confirm closes with a value.
        QCoro::Task<QVariant> shown = MyAlertDialog::present(
            f.nav(), QStringLiteral("t"), QStringLiteral("c"), [&cancels](MyAlertDialog &) { ++cancels; },
            [](MyAlertDialog &d) { d.closeWith(QStringLiteral("done")); });
        MyAlertDialog *dialog = MyAlertDialog::current(f.nav());
        dialog->tapCancel();
        QCOMPARE(cancels, 1);
        QVERIFY(!shown.isReady()); // the handler chose not to close
        dialog->tapConfirm();
        // The value passed to closeWith() arrives as it is, so a dialog can yield more than yes or
        // no.
        QCOMPARE(QCoro::waitFor(shown), QVariant(QStringLiteral("done")));
    }

    void alertDialogAnswersQueuedByTests()
    {
        Shell f;
        // Answers are used up in the order they were queued, one for each dialog: the first ask
        // gets true, the second false.
        MyAlertDialog::answerNext(f.nav(), true);
        MyAlertDialog::answerNext(f.nav(), false);
        QCOMPARE(QCoro::waitFor(MyAlertDialog::ask(f.nav(), QStringLiteral("a"), QStringLiteral("b"))), true);
        QCOMPARE(QCoro::waitFor(MyAlertDialog::ask(f.nav(), QStringLiteral("a"), QStringLiteral("b"))), false);
        QCoro::Task<bool> unanswered = MyAlertDialog::ask(f.nav(), QStringLiteral("a"), QStringLiteral("b"));
        // Gives an answer delivered through the event loop its chance to arrive. With the queue
        // empty, the third dialog has to stay open.
        QCoreApplication::processEvents();
        QVERIFY(!unanswered.isReady());
        MyAlertDialog::current(f.nav())->tapConfirm();
        QVERIFY(QCoro::waitFor(unanswered));
    }

    void actionSheetChoices_data()
    {
        QTest::addColumn<QString>("tap");
        QTest::addColumn<int>("expected");
        // Actions count from 0, so the second one yields 1. Cancel and a tap outside both yield
        // -1, and an empty name stands for the tap outside.
        QTest::newRow("second action") << "actionSheetAction1" << 1;
        QTest::newRow("cancel") << "actionSheetCancel" << -1;
        QTest::newRow("outside") << "" << -1;
    }
    void actionSheetChoices()
    {
        QFETCH(QString, tap);
        QFETCH(int, expected);
        Shell f;
        QVERIFY(f.show());
        QCoro::Task<int> chosen = ActionSheet::choose(f.nav(), QStringLiteral("选择"),
                                                      {QStringLiteral("一"), QStringLiteral("二")}, QStringLiteral("取消"));
        auto *sheet = qobject_cast<ActionSheet *>(BottomSheet::current(f.nav()));
        QVERIFY(sheet);
        // It slides up from below the window.
        QVERIFY(sheet->slide());
        // slide() is non-null only while the sheet moves. Positions are measured after it has
        // ended, as they would still be changing before.
        QTRY_VERIFY(!sheet->slide());
        QWidget *cancel = sheet->cancelButton();
        // Maps the lower edge of Cancel into the sheet: it must end 8 pixels above the bottom.
        QCOMPARE(cancel->mapTo(sheet, QPoint(0, cancel->height())).y(), sheet->height() - 8);
        QVERIFY(sheet->actionButton(1)->mapTo(sheet, QPoint()).y() < cancel->mapTo(sheet, QPoint()).y());
        // The point (10, 10) is in the top left corner, away from the panel at the bottom.
        if (tap.isEmpty())
            QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
        else
            QTest::mouseClick(sheet->findChild<QPushButton *>(tap), Qt::LeftButton);
        QVERIFY(chosen.isReady());
        QCOMPARE(QCoro::waitFor(chosen), expected);
        // The tap that closes the sheet is used up by it and must not reach the button on the page
        // underneath.
        QCOMPARE(f.page()->clicks, 0);
    }

    void actionSheetActionMayKeepItOpen()
    {
        Shell f;
        auto *sheet = new ActionSheet(f.nav(), QStringLiteral("上报?"), QStringLiteral("取消"));
        int sent = 0;
        sheet->addAction(QStringLiteral("上报日志"), [&sent](ActionSheet &) { ++sent; }, true, true);
        sheet->openSheet();
        QCoro::Task<QVariant> closed = sheet->result();
        QTest::mouseClick(sheet->actionButton(0), Qt::LeftButton);
        QTest::mouseClick(sheet->actionButton(0), Qt::LeftButton);
        // The handler does not close the sheet, so the action can be tapped again and runs each
        // time.
        QCOMPARE(sent, 2);
        QVERIFY(!closed.isReady());
        QVERIFY(sheet->actionButton(0)->styleSheet().contains(QStringLiteral("#FF3B30")));
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        QVERIFY(closed.isReady());
    }

    void snackBarSitsAtTheBottomForItsTime()
    {
        Shell f;
        QVERIFY(f.show());
        // Five seconds is longer than the test needs, so the first bar can only disappear because
        // the second replaces it.
        SnackBar *first = SnackBar::showOn(f.nav(), QStringLiteral("已复制"), milliseconds(5000));
        QCOMPARE(SnackBar::current(f.nav()), first);
        QWidget *pageWidget = f.nav().currentWidget();
        // QRect::bottom() is top + height - 1, so a bar flush with the page ends at height - 1.
        QCOMPARE(first->geometry().bottom(), pageWidget->height() - 1);
        QCOMPARE(first->width(), pageWidget->width());
        QPointer<SnackBar> replaced(first);
        SnackBar *second = SnackBar::showOn(f.nav(), QStringLiteral("Copied"), milliseconds(30));
        QCOMPARE(SnackBar::current(f.nav()), second);
        QCOMPARE(second->text(), QStringLiteral("Copied"));
        ShellFixture::flushDeletes();
        QVERIFY(replaced.isNull());
        // The second bar's 30 ms must apply. The limit of 2000 ms would run out if the first bar's
        // 5000 ms were still in force.
        QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::current(f.nav()), 2000);
    }

    void layoutBuilderScalesOnlyWhatOverflows_data()
    {
        QTest::addColumn<QSize>("natural");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("laidOut");
        // In these rows the laid out size is, on each axis, the larger of the minimum and the 400
        // x 700 window, and the scale is the smaller of 400 / width and 700 / height. For (200,
        // 1400) that is 400 x 1400 and min(1, 0.5) = 0.5.
        QTest::newRow("narrower: stretched, not scaled") << QSize(100, 300) << QSize() << 1.0 << QSize(400, 700);
        QTest::newRow("twice as wide: halved") << QSize(800, 700) << QSize() << 0.5 << QSize(800, 700);
        QTest::newRow("too tall: fitted to the height") << QSize(200, 1400) << QSize() << 0.5 << QSize(400, 1400);
        // A wide hint over a narrow minimum shares the window's width instead.
        QTest::newRow("wide hint, narrow minimum: not scaled")
            << QSize(800, 600) << QSize(300, 600) << 1.0 << QSize(400, 700);
    }
    void layoutBuilderScalesOnlyWhatOverflows()
    {
        QFETCH(QSize, natural);
        QFETCH(QSize, minimum);
        QFETCH(double, scale);
        QFETCH(QSize, laidOut);
        auto *content = new FixedContent(natural, minimum);
        MyLayoutBuilder builder(content);
        builder.resize(400, 700);
        builder.show();
        // Sizes are read after the window is exposed, when the builder has had its first layout.
        QVERIFY(QTest::qWaitForWindowExposed(&builder));
        QCOMPARE(builder.scaleFactor(), scale);
        QCOMPARE(builder.contentSize(), laidOut);
        QCOMPARE(content->size(), laidOut);
        // Content that fits stays a direct child of the builder. Scaled content is embedded in a
        // graphics scene through a proxy, as a plain child widget cannot be drawn smaller.
        if (scale == 1.0)
            QCOMPARE(content->parentWidget(), &builder);
        else
            QVERIFY(content->graphicsProxyWidget());
    }

    void scaleFollowsTheDesignSize_data()
    {
        // The expected results of w(390) and h(844), the full design size, so each value equals
        // the window's own extent, with the height taken as at least 700.
        QTest::addColumn<QSize>("window");
        QTest::addColumn<double>("w390");
        QTest::addColumn<double>("h844");
        QTest::newRow("application window") << QSize(400, 700) << 400.0 << 700.0;
        QTest::newRow("design size") << QSize(390, 844) << 390.0 << 844.0;
        QTest::newRow("short window counts as 700 high") << QSize(390, 500) << 390.0 << 700.0;
        QTest::newRow("double") << QSize(780, 1688) << 780.0 << 1688.0;
    }
    void scaleFollowsTheDesignSize()
    {
        QFETCH(QSize, window);
        QFETCH(double, w390);
        QFETCH(double, h844);
        const Scale s(window);
        QCOMPARE(s.w(390), w390);
        QCOMPARE(s.sp(390), w390);
        QCOMPARE(s.h(844), h844);
        // A Scale made without a window gives the result of one 400 wide: 39 * 400 / 390 = 40.
        QCOMPARE(Scale().wi(39), 40);
    }

    // The desktop switches between light and dark while the client runs: the
    // theme follows on Qt's theme or palette change.
    void themeFollowsTheDesktopWhileRunning_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("theme change") << int(QEvent::ThemeChange);
        QTest::newRow("application palette change") << int(QEvent::ApplicationPaletteChange);
    }
    void themeFollowsTheDesktopWhileRunning()
    {
        QFETCH(int, change);
        bool desktopDark = false;
        // The function stands in for reading the real desktop. It holds desktopDark by reference,
        // so changing that variable plays the part of the user switching, and the variable is
        // declared first to outlive the follower.
        ThemeFollower follower(*qApp, [&desktopDark] {
            return desktopDark ? QPalette(QColor(0x2B, 0x2B, 0x2B)) : QPalette(QColor(0xEF, 0xEF, 0xEF));
        });
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The follower applies the theme when it is constructed, before any event has arrived.
        QCOMPARE(QApplication::palette().color(QPalette::Window), appTheme(false).color(QPalette::Window));
        // Goes to dark, back to light and to dark again, so both directions are covered and every
        // turn is a real change.
        for (bool dark : {true, false, true}) {
            desktopDark = dark;
            QEvent event{QEvent::Type(change)};
            // Each event goes to the object that receives it in this test: the theme change to the
            // native window's handle, the palette change to the application.
            if (change == QEvent::ThemeChange)
                QCoreApplication::sendEvent(window.windowHandle(), &event);
            else
                QCoreApplication::sendEvent(qApp, &event);
            // The follower may act after the event has been handled, so the check lets the event
            // loop run.
            QTRY_COMPARE(follower.isDark(), dark);
            const QPalette theme = appTheme(dark);
            for (QPalette::ColorRole role : {QPalette::Window, QPalette::Text, QPalette::Highlight})
                QCOMPARE(QApplication::palette().color(role), theme.color(role));
            // Widgets that keep the defaults show it (Qt hands it on after the event).
            QTRY_COMPARE(window.palette().color(QPalette::Window), theme.color(QPalette::Window));
        }
        QApplication::setPalette(m_desktop);
    }

    void theDesktopPaletteIsReadUnderTheTheme()
    {
        // Applies the theme opposite to the desktop's lightness, so that colours read from the
        // theme by mistake would not match the desktop's.
        QApplication::setPalette(appTheme(!isDarkPalette(m_desktop)));
        const QPalette read = desktopPalette();
        for (QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Highlight})
            QCOMPARE(read.color(role), m_desktop.color(role));
        // Reading leaves the theme in place.
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 appTheme(!isDarkPalette(m_desktop)).color(QPalette::Window));
        // The palette belongs to the whole application and would otherwise stay set for the tests
        // that follow.
        QApplication::setPalette(m_desktop);
    }

    void themeComesFromThePurpleSeed()
    {
        const QPalette light = appTheme(false);
        const QPalette dark = appTheme(true);
        QVERIFY(!isDarkPalette(light));
        QVERIFY(isDarkPalette(dark));
        // Lightness runs from 0 to 255: text must be clearly dark on the light theme and clearly
        // light on the dark one.
        QVERIFY(light.color(QPalette::Text).lightness() < 80);
        QVERIFY(dark.color(QPalette::Text).lightness() > 180);
        // Both themes take their highlight from the same seed. Shades may differ in lightness, but
        // the hue may drift by no more than 2 degrees.
        for (const QPalette &p : {light, dark})
            QVERIFY(std::abs(p.color(QPalette::Highlight).hslHue() - kThemeSeed.hslHue()) <= 2);
    }

private:
    // Read once before any test sets a palette. It is both the reference for desktopPalette() and
    // what the theme tests restore.
    QPalette m_desktop;
};

// The test class is defined in a .cpp file with Q_OBJECT, so its moc code has to be included here,
// after the class.
CORVANET_TEST_MAIN(TstOverlays)
#include "tst_overlays.moc"

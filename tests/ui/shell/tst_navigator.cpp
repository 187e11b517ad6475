/*
 * Drives a Navigator inside a ShellFixture with simple coloured pages and checks the route table,
 * the page stack, the results handed back to callers of push(), the error page, language switching
 * and the frames of transitions. Page factories are registered first, then start() opens a
 * location, and only then do pages get pushed, popped or replaced. While the window is not shown,
 * navigation takes effect without animation. The frame tests show it, pause the running transition
 * and set its time by hand, so that pixels and geometry do not depend on the clock.
 */
#include "support/ShellFixture.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/Screen.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;

namespace {

// A page with a title (a text pair), a field to type into and a solid colour.
class PageScreen : public Screen {
public:
    // The value passed along with the navigation also picks the background: a map with "color"
    // sets it, and anything else leaves the page white. The title has no text yet; it comes from
    // retranslate().
    PageScreen(AppContext &ctx, Navigator &nav, const QVariant &extra) : Screen(ctx, nav), extra(extra)
    {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor(extra.toMap().value(QStringLiteral("color"), QStringLiteral("#ffffff"))
                                                  .toString()));
        setPalette(pal);
        title = new QLabel(this);
        field = new QLineEdit(this);
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(title);
        layout->addWidget(field);
        // Keeps the title and the field at the top, so that pixels sampled further down, such as
        // (100, 650), hit plain background.
        layout->addStretch();
    }
    // Sets the title only. What was typed into the field must survive a language switch, so it is
    // not touched here.
    void retranslate() override
    {
        ++retranslations;
        title->setText(tr2(QStringLiteral("标题"), QStringLiteral("Title")));
    }
    void onShown() override { ++shown; }
    void onGoingAway() override { ++goingAway; }
    // Reads allowPop at the moment of the call, so a test can change the answer between two
    // maybePop() calls.
    QCoro::Task<bool> onWillPop() override { co_return allowPop; }

    QVariant extra;
    QLabel *title;
    QLineEdit *field;
    int retranslations = 0;
    int shown = 0;
    int goingAway = 0;
    bool allowPop = true;
};

// Null when the widget is something else, such as the navigator's error page, so the result can be
// used as a type check.
PageScreen *page(QWidget *w)
{
    return dynamic_cast<PageScreen *>(w);
}

// Every route that the tests use gets the same kind of page.
void registerPages(Navigator &nav, const QStringList &routes)
{
    for (const QString &r : routes)
        nav.registerScreen(r, [](AppContext &c, Navigator &n, const QVariant &extra) -> QWidget * {
            // The tests never delete a page themselves; they check through QPointer that the
            // navigator does so after a pop or a go.
            return new PageScreen(c, n, extra);
        });
}

// Seven of the eleven routes. Besides LogScreen, ThirdPartyLoginScreen, SysextHelpScreen and
// ChangePwdScreen are left out too, so a test that goes to one of them needs to register it first.
const QStringList kAllButLog = {QStringLiteral("EnterScreen"),      QStringLiteral("QuickScreen"),
                                QStringLiteral("TenantCodeScreen"), QStringLiteral("SelectOrgScreen"),
                                QStringLiteral("ConnectScreen"),    QStringLiteral("SettingScreen"),
                                QStringLiteral("ServerListScreen")};

QVariantMap colour(const char *name)
{
    return {{QStringLiteral("color"), QString::fromLatin1(name)}};
}

// A page of one colour with a block of another at a fixed place, carrying
// `tag` as its shared element when one is given.
void registerBlockPage(Navigator &nav, const QString &route, QColor page, QColor block, QRect at, QString tag)
{
    // Captured by value, because the factory runs later, when the arguments of this call are gone.
    nav.registerScreen(route, [=](AppContext &c, Navigator &n, const QVariant &) -> QWidget * {
        auto *screen = new Screen(c, n);
        QPalette pal = screen->palette();
        pal.setColor(QPalette::Window, page);
        screen->setPalette(pal);
        auto *element = new QWidget(screen);
        element->setObjectName(QStringLiteral("block"));
        pal.setColor(QPalette::Window, block);
        element->setPalette(pal);
        // A plain child widget does not paint its palette's window colour by itself; without this
        // the block would not show.
        element->setAutoFillBackground(true);
        element->setGeometry(at);
        if (!tag.isEmpty())
            Navigator::setSharedElementTag(element, tag);
        return screen;
    });
}

// The rectangle at fraction a of the way, position and size both linear. From (50, 600, 300 x 50)
// to (0, 0, 400 x 300), a = 0.1 gives (45, 540, 310 x 75).
QRectF lerpRect(const QRectF &from, const QRectF &to, double a)
{
    return {from.x() + a * (to.x() - from.x()), from.y() + a * (to.y() - from.y()),
            from.width() + a * (to.width() - from.width()), from.height() + a * (to.height() - from.height())};
}

// Compares the four edges with a tolerance of a hundredth of a pixel, as the interpolated values
// carry rounding errors.
bool nearlyEqual(const QRectF &a, const QRectF &b)
{
    return std::abs(a.left() - b.left()) < 0.01 && std::abs(a.top() - b.top()) < 0.01
        && std::abs(a.right() - b.right()) < 0.01 && std::abs(a.bottom() - b.bottom()) < 0.01;
}

QString describe(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class TstNavigator : public QObject {
    Q_OBJECT

private slots:
    void routeTable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("forwardMs");
        const int go = int(RouteAnimationType::go);
        // The row tag is the index into the route table, and routeTable() turns it back into a
        // number, so the rows must keep the table's order.
        QTest::newRow("0") << "EnterScreen" << "/enter" << int(RouteAnimationType::back) << 300;
        QTest::newRow("1") << "QuickScreen" << "/quick" << int(RouteAnimationType::circle) << 600;
        QTest::newRow("2") << "TenantCodeScreen" << "/tenantCode" << go << 300;
        QTest::newRow("3") << "SelectOrgScreen" << "/selectOrg" << go << 300;
        QTest::newRow("4") << "ThirdPartyLoginScreen" << "/thirdPartyLogin" << go << 300;
        QTest::newRow("5") << "ConnectScreen" << "/" << go << 300;
        QTest::newRow("6") << "SysextHelpScreen" << "/sysextHelp" << go << 300;
        QTest::newRow("7") << "ChangePwdScreen" << "/changePwd" << go << 300;
        QTest::newRow("8") << "LogScreen" << "/log" << go << 300;
        QTest::newRow("9") << "SettingScreen" << "/setting" << go << 300;
        QTest::newRow("10") << "ServerListScreen" << "/serverList" << go << 300;
    }
    void routeTable()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(int, kind);
        QFETCH(int, forwardMs);
        const int row = QString::fromLatin1(QTest::currentDataTag()).toInt();
        // Qualified, because the test method of the same name hides the function. The fixed size
        // makes a newly added route fail here until it gets a row of its own.
        QCOMPARE(corvanet::routeTable().size(), 11);
        const RouteDef &def = corvanet::routeTable().at(row);
        QCOMPARE(def.name, name);
        QCOMPARE(def.path, path);
        QCOMPARE(int(def.kind), kind);
        const Timing production;
        // def.forward is a pointer to a member of Timing, so the route names which duration it
        // uses and not the value. Applied to a default Timing it gives, for example, 600 for
        // QuickScreen.
        QCOMPARE(int((production.*def.forward).count()), forwardMs);
        // Compares addresses: both lookups must return the entry in the table itself, not a copy.
        QCOMPARE(findRouteByPath(path), &def);
        QCOMPARE(findRouteByName(name), &def);
    }

    void initialLocation_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("route");
        QTest::newRow("token stored") << "eyJ.a.b" << "ConnectScreen";
        QTest::newRow("no token") << "" << "EnterScreen";
    }
    void initialLocation()
    {
        QFETCH(QString, token);
        QFETCH(QString, route);
        ShellFixture f;
        registerPages(f.nav(), kAllButLog);
        f.nav().start(Navigator::initialLocation(token));
        QCOMPARE(f.nav().stackDepth(), 1);
        QCOMPARE(f.nav().currentRouteName(), route);
        QVERIFY(page(f.nav().currentWidget()));
        QVERIFY(!f.nav().canPop());
    }

    void pushPopResultsAndKeptState()
    {
        ShellFixture f;
        Navigator &nav = f.nav();
        registerPages(nav, kAllButLog);
        nav.start(QStringLiteral("/"));
        PageScreen *home = page(nav.currentWidget());
        home->field->setText(QStringLiteral("typed at home"));

        // The page is on the stack as soon as push() returns; the task finishes only when that
        // page leaves, with the value given to pop().
        QCoro::Task<QVariant> toSetting = nav.push(QStringLiteral("SettingScreen"), colour("#ff0000"));
        QCOMPARE(nav.stackDepth(), 2);
        PageScreen *setting = page(nav.currentWidget());
        QVERIFY(setting && setting != home);
        QCOMPARE(setting->extra.toMap().value(QStringLiteral("color")).toString(), QStringLiteral("#ff0000"));
        // The fixture's window is not shown in this test, so the check also passes when the
        // navigator itself is invisible.
        QVERIFY(!home->isVisible() || !nav.isVisible());

        QCoro::Task<QVariant> toList = nav.push(QStringLiteral("ServerListScreen"));
        QCOMPARE(nav.stackDepth(), 3);
        QCOMPARE(nav.currentRouteName(), QStringLiteral("ServerListScreen"));

        QVERIFY(nav.pop(QStringLiteral("line-7")));
        // The result goes to the push that opened the popped page. The task of the page below
        // keeps waiting until its own pop.
        QCOMPARE(QCoro::waitFor(toList), QVariant(QStringLiteral("line-7")));
        QCOMPARE(nav.currentWidget(), setting);

        QVERIFY(nav.pop());
        const QVariant none = QCoro::waitFor(toSetting);
        QVERIFY(!none.isValid());
        // The page below is the same widget, with what was typed into it.
        QCOMPARE(nav.currentWidget(), home);
        QCOMPARE(home->field->text(), QStringLiteral("typed at home"));
        // Being covered by another page does not count as going away; only being removed from the
        // stack does.
        QCOMPARE(home->goingAway, 0);
        QCOMPARE(setting->goingAway, 1);
        // The root cannot be popped.
        QVERIFY(!nav.pop(42));
        QCOMPARE(nav.stackDepth(), 1);
        // A popped page is deleted later and not inside pop(), which is why setting could still be
        // read above. After flushDeletes() the raw pointer is dangling.
        QPointer<PageScreen> popped(setting);
        ShellFixture::flushDeletes();
        QVERIFY(popped.isNull());
    }

    void goReplacesTheWholeStack()
    {
        ShellFixture f;
        Navigator &nav = f.nav();
        registerPages(nav, kAllButLog);
        nav.start(QStringLiteral("/"));
        QPointer<PageScreen> home = page(nav.currentWidget());
        QCoro::Task<QVariant> waiting = nav.push(QStringLiteral("SettingScreen"));
        QPointer<PageScreen> setting = page(nav.currentWidget());

        nav.go(QStringLiteral("EnterScreen"));
        QCOMPARE(nav.stackDepth(), 1);
        QCOMPARE(nav.currentRouteName(), QStringLiteral("EnterScreen"));
        QVERIFY(!nav.canPop());
        QVERIFY(!nav.pop());
        // Whoever waited on a removed page gets nothing back.
        QVERIFY(waiting.isReady());
        // waitFor() would block on a task that never finishes, hence the isReady() check before
        // it.
        QVERIFY(!QCoro::waitFor(waiting).isValid());
        // The covered page is told as well as the one on top, each exactly once, and both objects
        // still exist until the deferred deletes run.
        QCOMPARE(home->goingAway, 1);
        QCOMPARE(setting->goingAway, 1);
        QVERIFY(home->isGoingAway());
        ShellFixture::flushDeletes();
        QVERIFY(home.isNull());
        QVERIFY(setting.isNull());
    }

    void unknownLocationsShowTheErrorPage_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("target");
        QTest::newRow("push of an unknown name") << "push" << "NoSuchScreen";
        QTest::newRow("push of a route whose screen has not landed") << "push" << "LogScreen";
        QTest::newRow("go to an unknown name") << "go" << "NoSuchScreen";
        QTest::newRow("unknown location") << "location" << "/nowhere";
    }
    void unknownLocationsShowTheErrorPage()
    {
        QFETCH(QString, how);
        QFETCH(QString, target);
        ShellFixture f;
        Navigator &nav = f.nav();
        registerPages(nav, kAllButLog);
        nav.start(QStringLiteral("/enter"));
        if (how == QStringLiteral("push"))
            nav.push(target);
        else if (how == QStringLiteral("go"))
            nav.go(target);
        else
            nav.goLocation(target);
        QVERIFY(nav.showsErrorPage());
        QCOMPARE(nav.currentRouteName(), QString());
        QWidget *error = nav.currentWidget();
        QCOMPARE(error->objectName(), QStringLiteral("navigatorErrorPage"));
        auto *home = error->findChild<QPushButton *>(QStringLiteral("errorPageHome"));
        QVERIFY(home);
        QCOMPARE(home->text(), QStringLiteral("返回首页"));
        // The button replaces the stack instead of pushing onto it: even after a push from
        // EnterScreen, one page is left.
        QTest::mouseClick(home, Qt::LeftButton);
        QCOMPARE(nav.currentLocation(), QStringLiteral("/"));
        QCOMPARE(nav.currentRouteName(), QStringLiteral("ConnectScreen"));
        QCOMPARE(nav.stackDepth(), 1);
    }

    void startAtAnUnregisteredHomeShowsTheErrorPage()
    {
        ShellFixture f;
        // No page is registered at all, so "/" is a known route without a factory. The location
        // stays "/" although the error page is shown.
        f.nav().start(QStringLiteral("/"));
        QVERIFY(f.nav().showsErrorPage());
        QCOMPARE(f.nav().currentLocation(), QStringLiteral("/"));
    }

    void maybePopAsksTheScreen()
    {
        ShellFixture f;
        Navigator &nav = f.nav();
        registerPages(nav, kAllButLog);
        nav.start(QStringLiteral("/"));
        QCoro::Task<QVariant> waiting = nav.push(QStringLiteral("SettingScreen"));
        page(nav.currentWidget())->allowPop = false;
        // A refused pop changes nothing: the page stays, and the task of the push goes on waiting
        // for the later pop that is allowed.
        QVERIFY(!QCoro::waitFor(nav.maybePop(1)));
        QCOMPARE(nav.stackDepth(), 2);
        QVERIFY(!waiting.isReady());
        page(nav.currentWidget())->allowPop = true;
        QVERIFY(QCoro::waitFor(nav.maybePop(1)));
        QCOMPARE(nav.stackDepth(), 1);
        QCOMPARE(QCoro::waitFor(waiting), QVariant(1));
    }

    void onShownRunsOnceAfterTheFirstFrame()
    {
        ShellFixture f;
        Navigator &nav = f.nav();
        registerPages(nav, kAllButLog);
        nav.start(QStringLiteral("/"));
        PageScreen *home = page(nav.currentWidget());
        // onShown() does not run inside start() but later from the event loop, so the count is
        // still 0 here.
        QCOMPARE(home->shown, 0);
        QTRY_COMPARE(home->shown, 1);
        nav.push(QStringLiteral("SettingScreen"));
        QTRY_COMPARE(page(nav.currentWidget())->shown, 1);
        nav.pop();
        // Gives a second onShown() the chance to arrive; without it, the count would be read
        // before any queued call could raise it.
        QCoreApplication::processEvents();
        QCOMPARE(home->shown, 1);
    }

    void languageSwitchKeepsStateAndHistory()
    {
        ShellFixture f(QStringLiteral("zh_CN"));
        Navigator &nav = f.nav();
        registerPages(nav, kAllButLog);
        nav.start(QStringLiteral("/"));
        PageScreen *home = page(nav.currentWidget());
        home->field->setText(QStringLiteral("我的输入"));
        nav.push(QStringLiteral("SettingScreen"));
        PageScreen *setting = page(nav.currentWidget());
        setting->field->setText(QStringLiteral("half typed"));
        QCOMPARE(home->title->text(), QStringLiteral("标题"));

        f.lang->switchLocale();
        QCOMPARE(nav.stackDepth(), 2);
        QCOMPARE(nav.currentWidget(), setting);
        QCOMPARE(setting->title->text(), QStringLiteral("Title"));
        // The covered page is translated too, at the switch and not when it next comes to the top.
        QCOMPARE(home->title->text(), QStringLiteral("Title"));
        QCOMPARE(setting->field->text(), QStringLiteral("half typed"));
        QCOMPARE(home->field->text(), QStringLiteral("我的输入"));
        QVERIFY(!f.ctx->ui().isChinese());

        nav.goLocation(QStringLiteral("/missing"));
        auto *button = nav.currentWidget()->findChild<QPushButton *>(QStringLiteral("errorPageHome"));
        QCOMPARE(button->text(), QStringLiteral("Back to home"));
        f.lang->switchLocale();
        // The same button object is read before and after the switch, so the error page must
        // change its text in place.
        QCOMPARE(button->text(), QStringLiteral("返回首页"));
    }

    // Transitions animate only on screen; a frame half-way shows both pages.
    void slideAndRevealFrames()
    {
        // The durations that the checks below count on are set by hand; the rest keep their fast
        // values.
        Timing timing = Timing::fast();
        timing.pageTransition = milliseconds(300);
        timing.revealTransition = milliseconds(600);
        ShellFixture f(QStringLiteral("zh_CN"), timing);
        Navigator &nav = f.nav();
        registerPages(nav, kAllButLog);
        nav.start(QStringLiteral("/enter"));
        QVERIFY(f.show());
        const QColor red(0xff, 0, 0);
        const QColor white(Qt::white);
        auto pixel = [&nav](int x, int y) { return nav.grab().toImage().pixelColor(x, y); };

        // go: slides in from the right edge.
        nav.push(QStringLiteral("TenantCodeScreen"), colour("#ff0000"));
        QVERIFY(nav.transition());
        QCOMPARE(nav.transition()->duration(), 300);
        // Pausing first stops the clock from moving the page between setting the time and grabbing
        // the frame.
        nav.transition()->pause();
        nav.transition()->setCurrentTime(150);
        // Half-way, the left edge of the incoming page is at x = 200 of 400: x = 100 still shows
        // the old page and x = 300 the new one.
        QCOMPARE(pixel(100, 650), white);
        QCOMPARE(pixel(300, 650), red);
        nav.transition()->resume();
        // This transition runs to its end by itself; the later ones are cut short with
        // finishTransition(), so both ways of ending are covered.
        QTRY_VERIFY(!nav.transition());
        QCOMPARE(pixel(100, 650), red);

        // pop: the page slides back out to the right in 300 ms.
        nav.pop();
        QVERIFY(nav.transition());
        QCOMPARE(nav.transition()->duration(), 300);
        nav.transition()->pause();
        nav.transition()->setCurrentTime(225); // a = 0.25: a quarter still covers the right edge
        // The leaving page starts at x = 300 now, so the page below is visible at 100.
        QCOMPARE(pixel(100, 650), white);
        QCOMPARE(pixel(390, 650), red);
        nav.finishTransition();

        // circle: reveals from the tap point; radius a x window diagonal.
        nav.push(QStringLiteral("QuickScreen"),
                 QVariantMap{{QStringLiteral("x"), 200.0}, {QStringLiteral("y"), 600.0}, {QStringLiteral("color"), QStringLiteral("#ff0000")}});
        QVERIFY(nav.transition());
        QCOMPARE(nav.transition()->duration(), 600);
        nav.transition()->pause();
        nav.transition()->setCurrentTime(300); // radius = 0.5 x 806 = 403
        QCOMPARE(pixel(200, 600), red);
        // Straight above the centre at a distance of 390, just inside the radius of 403.
        QCOMPARE(pixel(200, 600 - 390), red);
        QCOMPARE(pixel(5, 5), white); // 632 from the centre
        nav.finishTransition();
        QCOMPARE(pixel(5, 5), red);

        // Its return shrinks the circle towards the same point, in 300 ms.
        nav.pop();
        // The return does not reuse the 600 ms of the way in.
        QCOMPARE(nav.transition()->duration(), 300);
        nav.transition()->pause();
        nav.transition()->setCurrentTime(150);
        QCOMPARE(pixel(200, 600), red);
        QCOMPARE(pixel(5, 5), white);

        // Hiding the window ends the transition: nothing animates unseen.
        f.root->hide();
        QVERIFY(!nav.transition());
        // The stack had already changed when pop() was called; ending the animation early does not
        // alter where the navigator is.
        QCOMPARE(nav.currentRouteName(), QStringLiteral("EnterScreen"));
    }

    void revealWithoutCentreUsesTheMiddle()
    {
        Timing timing = Timing::fast();
        timing.revealTransition = milliseconds(600);
        ShellFixture f(QStringLiteral("zh_CN"), timing);
        registerPages(f.nav(), kAllButLog);
        f.nav().start(QStringLiteral("/enter"));
        QVERIFY(f.show());
        // Must come before the push that triggers the warning. The test also fails if the warning
        // never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("circular reveal without")));
        f.nav().push(QStringLiteral("QuickScreen"), colour("#ff0000"));
        f.nav().transition()->pause();
        // 60 of 600 ms is a = 0.1, and 0.1 x 806 is about 80. The second sample lies 150 above the
        // centre and so outside the circle.
        f.nav().transition()->setCurrentTime(60); // radius 80 around (200, 350)
        const QImage frame = f.nav().grab().toImage();
        QCOMPARE(frame.pixelColor(200, 350), QColor(0xff, 0, 0));
        QCOMPARE(frame.pixelColor(200, 200), QColor(Qt::white));
    }

    // A widget tagged alike on the page below and on the page that comes in
    // flies from its place on the one to its place on the other during the
    // transition, and back on the return; both pages show without it
    // meanwhile.
    void sharedElementFlies()
    {
        Timing timing = Timing::fast();
        timing.pageTransition = milliseconds(300);
        timing.revealTransition = milliseconds(600);
        ShellFixture f(QStringLiteral("zh_CN"), timing);
        Navigator &nav = f.nav();
        const QColor white(Qt::white), red(0xff, 0, 0), blue(0, 0, 0xff), green(0, 0xc8, 0);
        const QRectF from(50, 600, 300, 50);
        const QRectF to(0, 0, 400, 300);
        const QString tag = QStringLiteral("expand-button");
        registerBlockPage(nav, QStringLiteral("EnterScreen"), white, blue, from.toRect(), tag);
        registerBlockPage(nav, QStringLiteral("QuickScreen"), red, green, to.toRect(), tag);
        // Two counterexamples for the end of the test: a page whose block has no tag, and one
        // whose tag differs.
        registerBlockPage(nav, QStringLiteral("SettingScreen"), white, green, to.toRect(), QString());
        registerBlockPage(nav, QStringLiteral("TenantCodeScreen"), white, green, to.toRect(), QStringLiteral("other"));
        nav.start(QStringLiteral("/enter"));
        QVERIFY(f.show());
        // The frame at `ms` into the paused transition.
        auto frameAt = [&nav](int ms) {
            nav.transition()->setCurrentTime(ms);
            return nav.grab().toImage();
        };
        // Empty when the element is where it should be, otherwise both rectangles as text, so a
        // failed comparison with QString() shows them.
        auto flightAt = [&](double a) {
            const QRectF shown = nav.sharedElementGeometry();
            const QRectF expected = lerpRect(from, to, a);
            return nearlyEqual(shown, expected) ? QString() : describe(shown) + QStringLiteral(" != ") + describe(expected);
        };

        // The reveal grows from the lower right corner (390, 690); radius a x 806.
        nav.push(QStringLiteral("QuickScreen"), QVariantMap{{QStringLiteral("x"), 390.0}, {QStringLiteral("y"), 690.0}});
        QVERIFY(nav.transition());
        nav.transition()->pause();
        QImage frame = frameAt(0);
        QCOMPARE(flightAt(0), QString());
        QCOMPARE(frame.pixelColor(60, 620), blue);
        // The circle's radius is about 81, far from the sample at (60, 640). That point lies in
        // the block's old place (y 600 to 650) but below the flying element, so it is white only
        // if the page below hides its block.
        frame = frameAt(60); // a = 0.1: the element spans y 540 to 615
        QCOMPARE(flightAt(0.1), QString());
        // Where it was, outside the circle: the page below without it.
        QCOMPARE(frame.pixelColor(60, 640), white);
        frame = frameAt(100); // a = 1/6: (41.7, 500) to (358.3, 591.7)
        // Outside the circle, the flying element turning from one look into the other...
        const QColor turning = frame.pixelColor(45, 505);
        // The blue block has no green in it and the green one no blue, so finding both means that
        // the two looks are being blended.
        QVERIFY2(turning.blue() > 0 && turning.green() > 0, qPrintable(turning.name()));
        // The radius is about 322 and (35, 365) is some 481 from the centre, so the green there
        // comes from the flying element and not from the new page.
        frame = frameAt(240); // a = 0.4: (30, 360) to (370, 510)
        QCOMPARE(flightAt(0.4), QString());
        // ... and done turning a third of the way.
        QCOMPARE(frame.pixelColor(35, 365), green);
        frameAt(300);
        QCOMPARE(flightAt(0.5), QString());
        // The sample at (395, 100) is right of the element, inside the circle (about 590 from the
        // centre) and within the block's final place. Red there means that the new page hides its
        // own block during the flight.
        frame = frameAt(450); // a = 0.75: (12.5, 150) to (387.5, 387.5), radius 605
        QCOMPARE(flightAt(0.75), QString());
        // Where it lands, inside the circle: the new page without it.
        QCOMPARE(frame.pixelColor(395, 100), red);
        frameAt(597);
        // Takes the fraction from the animation itself, so close to the end the element must still
        // follow its value.
        QCOMPARE(flightAt(nav.transition()->currentValue().toDouble()), QString());
        nav.finishTransition();
        // An empty rectangle means that nothing is flying; the block is then drawn by its page
        // again, as the next pixel shows.
        QCOMPARE(nav.sharedElementGeometry(), QRectF());
        QCOMPARE(nav.grab().toImage().pixelColor(200, 60), green);

        // The return flies it back in 300 ms.
        nav.pop();
        QVERIFY(nav.transition());
        nav.transition()->pause();
        frameAt(0);
        // On the way back the fraction runs from 1 to 0, so the same from and to rectangles
        // describe the return.
        QCOMPARE(flightAt(1), QString());
        frameAt(150);
        QCOMPARE(flightAt(0.5), QString());
        nav.finishTransition();
        QCOMPARE(nav.sharedElementGeometry(), QRectF());
        QCOMPARE(nav.grab().toImage().pixelColor(60, 620), blue);

        // Nothing flies to a page without the tag, or with another one.
        for (const QString &route : {QStringLiteral("SettingScreen"), QStringLiteral("TenantCodeScreen")}) {
            nav.push(route);
            QVERIFY(nav.transition());
            nav.transition()->pause();
            nav.transition()->setCurrentTime(150);
            QCOMPARE(nav.sharedElementGeometry(), QRectF());
            nav.finishTransition();
            nav.pop();
            // The return is animated as well, so it is ended before the next route is pushed.
            nav.finishTransition();
        }
    }

    void hiddenNavigatorSwitchesAtOnce()
    {
        // The fixture is never shown here, so neither push() nor go() may leave a transition
        // behind.
        ShellFixture f;
        registerPages(f.nav(), kAllButLog);
        f.nav().start(QStringLiteral("/"));
        f.nav().push(QStringLiteral("SettingScreen"));
        QVERIFY(!f.nav().transition());
        f.nav().go(QStringLiteral("EnterScreen"));
        QVERIFY(!f.nav().transition());
    }
};

CORVANET_TEST_MAIN(TstNavigator)
#include "tst_navigator.moc"

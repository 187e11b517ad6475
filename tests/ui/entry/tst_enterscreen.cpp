// The entry screen: the hidden tap code into the settings, the language
// button, the start button's reveal centre, and the tunnel closed on opening.

#include "ui/quick/SignInFixture.h"

#include "core/tunnel/VpnHandler.h"
#include "support/TestCoreControl.h"
#include "ui/screens/entry/EnterScreen.h"
#include "ui/screens/quick/QuickScreen.h"
#include "support/TestMain.h"

#include <QDir>
#include <QPushButton>
#include <QVariantAnimation>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;

namespace {

// Opens an EnterScreen on top of the sign-in fixture. The routes it leads to are recorded, so a
// test can read from reached which route was entered and with what argument.
struct EntryFixture : SignInFixture {
    EnterScreen *screen = nullptr;

    // The routes are registered before the screen is opened. As the screen opens here, anything it
    // does on opening has already happened when a test body starts.
    explicit EntryFixture(Options options = {}) : SignInFixture(std::move(options))
    {
        nav().registerScreen<EnterScreen>(QStringLiteral("EnterScreen"));
        recordRoute(QStringLiteral("SettingScreen"));
        recordRoute(QStringLiteral("QuickScreen"));
        screen = open<EnterScreen>(QStringLiteral("EnterScreen"));
    }
    // Finds a child by object name and aborts the run if there is none, so callers use the result
    // without a null check. It searches the screen opened in the constructor, not one that a later
    // go() creates.
    QWidget *w(const QString &name) const
    {
        QWidget *found = screen->findChild<QWidget *>(name);
        if (!found)
            qFatal("no widget %s", qPrintable(name));
        return found;
    }
    // The cast is unchecked: the widget with this name has to be a QPushButton.
    QPushButton *langButton() const { return static_cast<QPushButton *>(w(QStringLiteral("enterLangButton"))); }
};

} // namespace

// Every test builds its own EntryFixture, so taps, language and recorded routes do not carry over
// between rows. Clicks go to the real widgets, and the results are read from the navigator, the
// language object or the core's call counts.
class EnterScreenTest : public QObject {
    Q_OBJECT

private slots:
    void tapCode_data();
    void tapCode();
    void startRevealsFromTheTap_data();
    void startRevealsFromTheTap();
    void languageSwitchRetranslates();
    void openingClosesTheTunnel();
    void startButtonGrowsIntoTheQuickBody();
};

void EnterScreenTest::tapCode_data()
{
    // "1" logo, "2" headline, "L" language button.
    QTest::addColumn<QString>("taps");
    // Each L press does one of two things: it opens the settings if the code 12122212 has been
    // tapped, or else switches between zh and en. So "12122212LL" opens once, which uses up the
    // code, and then switches to en. The code may sit among other taps: "121222121L" has one more
    // tap after it and still opens.
    QTest::addColumn<int>("settingsOpened");
    QTest::addColumn<QString>("language");

    QTest::newRow("code") << "12122212L" << 1 << "zh";
    QTest::newRow("code after other taps") << "2211112122212L" << 1 << "zh";
    QTest::newRow("code then more taps") << "121222121L" << 1 << "zh";
    QTest::newRow("second press switches") << "12122212LL" << 1 << "en";
    QTest::newRow("code twice needs it twice") << "12122212L12122212L" << 2 << "zh";
    QTest::newRow("no code") << "L" << 0 << "en";
    QTest::newRow("two presses") << "LL" << 0 << "zh";
    QTest::newRow("incomplete code") << "1212221L" << 0 << "en";
    QTest::newRow("swapped targets") << "21211121L" << 0 << "en";
    // A switch in between does not clear the taps.
    QTest::newRow("switch keeps the taps") << "1212L2212L" << 1 << "en";
}

// Plays the row's string one character at a time, then compares the number of settings visits and
// the final language.
void EnterScreenTest::tapCode()
{
    QFETCH(QString, taps);
    QFETCH(int, settingsOpened);
    QFETCH(QString, language);

    EntryFixture f;
    QVERIFY(f.screen);
    // The table's final languages count on starting from zh: one switch ends in en, two in zh.
    QCOMPARE(f.lang->code(), QStringLiteral("zh"));
    for (const QChar t : taps) {
        if (t == QLatin1Char('1'))
            QTest::mouseClick(f.w(QStringLiteral("enterLogo")), Qt::LeftButton);
        else if (t == QLatin1Char('2'))
            QTest::mouseClick(f.w(QStringLiteral("enterHeadline")), Qt::LeftButton);
        else {
            QTest::mouseClick(f.langButton(), Qt::LeftButton);
            // Completes any push at once, so the route name read next is the settled one.
            f.nav().finishTransition();
            // Back to the entry screen for the next tap, as a user would.
            if (f.nav().currentRouteName() == QStringLiteral("SettingScreen")) {
                // Going back returns to the same EnterScreen object, so f.screen stays valid and
                // the next taps reach the same tap memory.
                f.nav().pop();
                f.nav().finishTransition();
            }
        }
    }
    QCOMPARE(f.reachedRoutes().count(QStringLiteral("SettingScreen")), settingsOpened);
    QCOMPARE(f.lang->code(), language);
    // The button shows the current language in capitals, not the one it would switch to.
    QCOMPARE(f.langButton()->text(), language.toUpper());
    // SettingScreen is pushed without an argument.
    for (const auto &r : f.reached)
        QVERIFY(!r.second.isValid());
}

void EnterScreenTest::startRevealsFromTheTap_data()
{
    QTest::addColumn<int>("dy"); // from the button's top edge
    QTest::newRow("upper part") << 4;
    QTest::newRow("lower part") << 40;
}

// The reveal's centre takes its height from the tap but its x from the middle of the navigator.
void EnterScreenTest::startRevealsFromTheTap()
{
    QFETCH(int, dy);

    EntryFixture f;
    auto *start = f.w(QStringLiteral("enterStartButton"));
    // Ten pixels from the right edge, well away from the middle, so using the tap's own x would
    // fail the check below.
    const QPoint at(start->width() - 10, dy);
    QTest::mousePress(start, Qt::LeftButton, {}, at);
    // Nothing happens before the button is released.
    QVERIFY(f.reached.isEmpty());
    QTest::mouseRelease(start, Qt::LeftButton, {}, at);
    QCOMPARE(f.reachedRoutes(), QStringList{QStringLiteral("QuickScreen")});
    const QVariantMap centre = f.reached[0].second.toMap();
    QCOMPARE(centre.value(QStringLiteral("x")).typeId(), int(QMetaType::Double));
    QCOMPARE(centre.value(QStringLiteral("y")).typeId(), int(QMetaType::Double));
    QCOMPARE(centre.value(QStringLiteral("x")).toDouble(), f.nav().width() / 2.0);
    // The tap is mapped from button to navigator coordinates: the button's top edge there plus dy,
    // so the two rows expect heights 36 pixels apart.
    QCOMPARE(centre.value(QStringLiteral("y")).toDouble(), double(start->mapTo(&f.nav(), at).y()));
    f.nav().finishTransition();
    QCOMPARE(f.nav().currentRouteName(), QStringLiteral("QuickScreen"));
}

// The label and button pointers are fetched once and read again after the switch, so the texts
// must change in place, without the screen being rebuilt.
void EnterScreenTest::languageSwitchRetranslates()
{
    EntryFixture f;
    auto *headline = static_cast<QLabel *>(f.w(QStringLiteral("enterHeadline")));
    auto *start = static_cast<QPushButton *>(f.w(QStringLiteral("enterStartButton")));
    QCOMPARE(headline->text(), QString::fromUtf8("面向未来的网络"));
    QCOMPARE(start->text(), QString::fromUtf8("开启体验"));
    QCOMPARE(f.langButton()->text(), QStringLiteral("ZH"));
    QTest::mouseClick(f.langButton(), Qt::LeftButton);
    QCOMPARE(headline->text(), QStringLiteral("NetworkForFuture"));
    QCOMPARE(static_cast<QLabel *>(f.w(QStringLiteral("enterSubtitle")))->text(),
             QStringLiteral("Headquarters Branch Agile Internet"));
    QCOMPARE(start->text(), QStringLiteral("Start Experience"));
    QCOMPARE(f.langButton()->text(), QStringLiteral("EN"));
}

// Counts the core's close calls through three arrivals: a new entry screen, a return to that same
// screen, and another new one. The expected totals are 1, 1 and 2.
void EnterScreenTest::openingClosesTheTunnel()
{
    TestCoreControl core("full");
    SignInFixture::Options options;
    options.applicationDir = testCoreAppDir("full");
    EntryFixture f(options);
    // The fixture opened the screen before the core was loaded: start again.
    f.ctx->vpnHandler().init();
    QVERIFY(f.ctx->vpnHandler().isLoaded());
    // Reset comes after init(), so the totals below start from this point.
    core.reset();

    f.nav().go(QStringLiteral("EnterScreen"));
    f.nav().finishTransition();
    // The count is read only after settle(), which gives work started by the opening time to reach
    // the core.
    SignInFixture::settle();
    QCOMPARE(core.count("close_calls"), 1);

    // Back from the quick login: the same screen, no second disconnect.
    f.nav().registerScreen(QStringLiteral("QuickScreen"), [](AppContext &, Navigator &, const QVariant &) {
        return new QWidget;
    });
    // The argument has the same form as the one the start button sends, a map with x and y as
    // doubles.
    f.nav().push(QStringLiteral("QuickScreen"), QVariantMap{{QStringLiteral("x"), 1.0}, {QStringLiteral("y"), 1.0}});
    f.nav().finishTransition();
    // The entry screen stayed under the pushed one, so popping uncovers it and does not build it
    // again.
    f.nav().pop();
    f.nav().finishTransition();
    SignInFixture::settle();
    QCOMPARE(core.count("close_calls"), 1);

    // Signing out arrives at a new entry screen: it disconnects again.
    f.nav().go(QStringLiteral("EnterScreen"));
    f.nav().finishTransition();
    SignInFixture::settle();
    QCOMPARE(core.count("close_calls"), 2);
}

// The start button and the quick login screen's body are one element: over
// the reveal the button grows from its place into the body. Its frames go
// to <build>/screenshots/enter_to_quick_<percent>.png.
void EnterScreenTest::startButtonGrowsIntoTheQuickBody()
{
    SignInFixture::Options options;
    // A fixed, non-zero length gives the test an animation to hold and step through.
    options.revealTransition = std::chrono::milliseconds(600);
    EntryFixture f(options);
    // The real screen is needed here, because the button grows into its body widget.
    f.nav().registerScreen<QuickScreen>(QStringLiteral("QuickScreen"));
    QWidget *start = f.w(QStringLiteral("enterStartButton"));
    // Measured before the click, in navigator coordinates, the same ones used for the body and for
    // sharedElementGeometry().
    const QRectF button(start->mapTo(&f.nav(), QPoint(0, 0)), start->size());
    QTest::mouseClick(start, Qt::LeftButton);
    QVariantAnimation *reveal = f.nav().transition();
    QVERIFY(reveal);
    // Stops the clock, so frames change only through setCurrentTime() below and do not depend on
    // the machine's speed.
    reveal->pause();
    auto *quick = qobject_cast<QuickScreen *>(f.nav().currentWidget());
    QVERIFY(quick);
    QWidget *body = quick->findChild<QWidget *>(QStringLiteral("quickBody"));
    QVERIFY(body);
    // Both ends carry the same tag, which marks them as one shared element.
    QCOMPARE(Navigator::sharedElementTag(start), QStringLiteral("expand-button"));
    QCOMPARE(Navigator::sharedElementTag(body), QStringLiteral("expand-button"));
    const QRectF bodyRect(body->mapTo(&f.nav(), QPoint(0, 0)), body->size());
    // With the button inside the body's area, every edge moves outward or stays put as it grows.
    QVERIFY(bodyRect.contains(button));

    const QString shots = QStringLiteral(CORVANET_TEST_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(shots);
    const int duration = reveal->duration();
    // The growth is linear in time. With a duration of 600 the frames are at 0, 100, 300 and 599
    // ms, and an edge with 60 pixels to travel has moved 10 at 100 ms and 30 at 300 ms. The last
    // frame stops 1 ms short, because reaching the full duration would end the animation.
    const QList<std::pair<int, QRectF>> frames = {
        {0, button},
        {duration / 6, QRectF(button.topLeft() + (bodyRect.topLeft() - button.topLeft()) / 6,
                              button.size() + (bodyRect.size() - button.size()) / 6)},
        {duration / 2, QRectF(button.topLeft() + (bodyRect.topLeft() - button.topLeft()) / 2,
                              button.size() + (bodyRect.size() - button.size()) / 2)},
        {duration - 1, bodyRect},
    };
    for (const auto &[ms, expected] : frames) {
        reveal->setCurrentTime(ms);
        const QRectF shown = f.nav().sharedElementGeometry();
        // Within a pixel: the last frame is a hair before the end.
        QVERIFY2(std::abs(shown.left() - expected.left()) < 1 && std::abs(shown.top() - expected.top()) < 1
                     && std::abs(shown.right() - expected.right()) < 1
                     && std::abs(shown.bottom() - expected.bottom()) < 1,
                 qPrintable(QStringLiteral("at %1 ms").arg(ms)));
        // Whole-number division gives the percentages: for 600 ms the files end in 0, 16, 50 and
        // 99. A frame that fails its check is not saved, as QVERIFY2 leaves the test first.
        f.root->grab().save(shots + QStringLiteral("/enter_to_quick_%1.png").arg(ms * 100 / duration));
    }
    f.nav().finishTransition();
    // Once the transition is over there is no shared element, so its geometry is an empty
    // rectangle.
    QCOMPARE(f.nav().sharedElementGeometry(), QRectF());
    QVERIFY(body->isVisible());
    // No graphics effect may stay on either widget, or it would go on changing how they are drawn.
    // The button matters too, as the entry screen is still there to go back to.
    QVERIFY(!body->graphicsEffect());
    QVERIFY(!start->graphicsEffect());
}

// The class with Q_OBJECT is declared in this .cpp file, so the generated .moc has to be included
// at its end.
CORVANET_TEST_MAIN(EnterScreenTest)
#include "tst_enterscreen.moc"

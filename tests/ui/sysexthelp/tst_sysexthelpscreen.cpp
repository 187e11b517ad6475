// The system extension help page: its texts in both languages, the four
// pictures, scrolling and the back arrow.

#include "support/ShellFixture.h"

#include "ui/screens/sysexthelp/SysextHelpScreen.h"
#include "support/TestMain.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;

namespace {

// Drives the help page inside a real shell and checks what a user would see there: label texts,
// drawn pictures, scrolling and the way back. A bare home screen stands in for the start route, so
// the page has somewhere to return to. Each test builds its own fixture, which registers both
// screens, starts the navigator and shows the shell; the test then reaches the page by path or by
// push. Widgets are looked up by object name, so renaming one in the page breaks the lookup here.
class SysextHomeScreen : public Screen {
public:
    SysextHomeScreen(AppContext &ctx, Navigator &nav, const QVariant &) : Screen(ctx, nav) {}
};

struct SysextFixture : ShellFixture {
    // Both routes are registered before start() resolves a path. A failing QVERIFY returns only
    // from this constructor, so the test body still runs on.
    explicit SysextFixture(const QString &locale) : ShellFixture(locale)
    {
        nav().registerScreen<SysextHomeScreen>(QStringLiteral("ConnectScreen"));
        nav().registerScreen<SysextHelpScreen>(QStringLiteral("SysextHelpScreen"));
        nav().start(QStringLiteral("/"));
        QVERIFY(show());
    }
    // Gives null when another screen is current, so callers check the result before using it.
    SysextHelpScreen *open()
    {
        // Reached by its path, too.
        nav().goLocation(QStringLiteral("/sysextHelp"));
        nav().finishTransition();
        QTest::qWait(20); // first frame and layout settle (the scroll bar appears)
        return qobject_cast<SysextHelpScreen *>(nav().currentScreen());
    }
    // A missing label yields a marker text, so a comparison fails with a readable value and no
    // null pointer is followed.
    QString text(const char *name) const
    {
        auto *l = nav().currentWidget()->findChild<QLabel *>(QString::fromLatin1(name));
        return l ? l->text() : QStringLiteral("<missing>");
    }
};

} // namespace

class TestSysextHelpScreen : public QObject {
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
    void picturesShowAndPageScrolls();
    void backArrowLeaves();
    void shots();
};

// Values are streamed in the order the columns are added. The note is given only by its opening
// words, which texts() matches as a prefix.
void TestSysextHelpScreen::texts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("before15");
    QTest::addColumn<QString>("from15");
    QTest::addColumn<QString>("noteStart");
    QTest::newRow("zh") << "zh_CN" << "激活系统扩展" << "Macos版本小于15" << "Macos版本大于等于15"
                        << "若无上述教程的按钮提示，请卸载软件后(注意，废纸篓里的app也需要清理)，重启电脑。";
    QTest::newRow("en") << "en_US" << "Activate system extension" << "Macos version is less than 15"
                        << "Macos version is greater than or equal to 15"
                        << "If there is no button prompt as shown in the above tutorial, please uninstall the software";
}

void TestSysextHelpScreen::texts()
{
    QFETCH(QString, locale);
    QFETCH(QString, title);
    QFETCH(QString, before15);
    QFETCH(QString, from15);
    QFETCH(QString, noteStart);
    SysextFixture f(locale);
    QVERIFY(f.open());
    QCOMPARE(f.nav().currentRouteName(), QStringLiteral("SysextHelpScreen"));
    QCOMPARE(f.text("sysextHelpTitle"), title);
    QCOMPARE(f.text("sysextHelpCaptionBefore15"), before15);
    QCOMPARE(f.text("sysextHelpCaptionFrom15"), from15);
    QVERIFY2(f.text("sysextHelpNote").startsWith(noteStart), qPrintable(f.text("sysextHelpNote")));

    // A language switch re-applies every text in place.
    f.lang->switchLocale();
    // Two switches make a round trip: zh_CN shows the other title after the first and its own
    // again after the second.
    QVERIFY(f.text("sysextHelpTitle") != title);
    f.lang->switchLocale();
    QCOMPARE(f.text("sysextHelpTitle"), title);
}

void TestSysextHelpScreen::picturesShowAndPageScrolls()
{
    SysextFixture f(QStringLiteral("zh_CN"));
    SysextHelpScreen *s = f.open();
    QVERIFY(s);
    auto *scroll = s->findChild<QScrollArea *>(QStringLiteral("sysextHelpScroll"));
    QVERIFY(scroll);
    // Four pictures, one in the first card and three in the second, each as
    // wide as its card allows and drawn (not the page colour).
    for (int i = 1; i <= 4; ++i) {
        auto *pic = s->findChild<QWidget *>(QStringLiteral("sysextHelpPicture%1").arg(i));
        QVERIFY2(pic, qPrintable(QString::number(i)));
        QVERIFY(pic->width() > 250);
        // Height must follow the 600 to 400 shape within 4 pixels: a width of 300 wants 200, so
        // 197 to 203 pass.
        QVERIFY2(qAbs(pic->height() - pic->width() * 400.0 / 600.0) < 4,
                 qPrintable(QStringLiteral("%1x%2").arg(pic->width()).arg(pic->height())));
        const QString card = i == 1 ? QStringLiteral("sysextHelpCardBefore15") : QStringLiteral("sysextHelpCardFrom15");
        QCOMPARE(pic->parentWidget()->objectName(), card);
        scroll->ensureWidgetVisible(pic, 0, 0);
        QCoreApplication::processEvents();
        const QImage shot = pic->grab().toImage();
        QVERIFY(!shot.isNull());
        QSet<QRgb> colours;
        // Every seventh pixel in both directions is enough of a sample: a flat fill gives one
        // colour, a drawn picture must give more than ten.
        for (int y = 0; y < shot.height(); y += 7)
            for (int x = 0; x < shot.width(); x += 7)
                colours.insert(shot.pixel(x, y));
        QVERIFY2(colours.size() > 10, "picture not drawn");
    }
    // The column is longer than the window.
    QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
}

void TestSysextHelpScreen::backArrowLeaves()
{
    SysextFixture f(QStringLiteral("en_US"));
    // Pushed on top of the home screen, which is where the arrow has to lead back to.
    f.nav().push(QStringLiteral("SysextHelpScreen"));
    f.nav().finishTransition();
    QCOMPARE(f.nav().currentRouteName(), QStringLiteral("SysextHelpScreen"));
    QTest::mouseClick(f.nav().currentWidget()->findChild<QWidget *>(QStringLiteral("sysextHelpBack")),
                      Qt::LeftButton);
    QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("ConnectScreen"));
}

// The page as a person sees it, top, middle and end, in both languages. With
// CORVANET_SHOTS_DIR set the pictures are saved there.
void TestSysextHelpScreen::shots()
{
    const QString dir = qEnvironmentVariable("CORVANET_SHOTS_DIR");
    for (const QString locale : {QStringLiteral("zh_CN"), QStringLiteral("en_US")}) {
        SysextFixture f(locale);
        SysextHelpScreen *s = f.open();
        QVERIFY(s);
        QScrollBar *bar = s->findChild<QScrollArea *>(QStringLiteral("sysextHelpScroll"))->verticalScrollBar();
        QList<QImage> images;
        for (int step = 0; step < 3; ++step) {
            // Multiplying before the integer division matters: a maximum of 301 gives 0, 150 and
            // 301, while step / 2 first would give 0, 0 and 301.
            bar->setValue(bar->maximum() * step / 2);
            QCoreApplication::processEvents();
            images << f.root->grab().toImage();
            // Step and language keep the six names apart, as in sysexthelp_0_zh.png. The folder
            // must already exist, since saving does not create it.
            if (!dir.isEmpty())
                QVERIFY(images.last().save(dir + QStringLiteral("/sysexthelp_%1_%2.png").arg(step).arg(locale.left(2))));
        }
        QVERIFY(images[0] != images[2]);
        // At the end the note card is in view.
        auto *note = s->findChild<QWidget *>(QStringLiteral("sysextHelpCardNote"));
        // The card's lower edge in the root widget's coordinates; mapTo() needs the root to be an
        // ancestor of the card.
        const QPoint bottom = note->mapTo(f.root.get(), QPoint(note->width() / 2, note->height()));
        QVERIFY(bottom.y() <= 700);
    }
}

// The moc include stays below the class, because the generated code needs its full definition.
CORVANET_TEST_MAIN(TestSysextHelpScreen)
#include "tst_sysexthelpscreen.moc"

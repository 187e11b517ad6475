// Renders the shell's views as a person sees them and checks a few pixels.
// With CORVANET_SHOTS_DIR set, the pictures are saved there as PNG files
// (run under Xvfb with QT_QPA_PLATFORM=xcb to see the real window).

#include "support/ShellFixture.h"
#include "ui/shell/BottomSheet.h"
#include "ui/shell/GlobalLoading.h"
#include "ui/shell/MessageOverlay.h"
#include "ui/shell/MyAlertDialog.h"
#include "ui/shell/MyLayoutBuilder.h"
#include "ui/shell/Screen.h"
#include "ui/shell/SnackBar.h"
#include "ui/shell/SplashView.h"
#include "support/TestMain.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;

namespace {

// Stand-ins for the entry and quick login screens, drawn like them.
class DemoEntry : public Screen {
public:
    // Creates the widgets without text; retranslate() fills in the strings, so a language change
    // needs no new widgets. The route argument is not used.
    DemoEntry(AppContext &ctx, Navigator &nav, const QVariant &) : Screen(ctx, nav)
    {
        // revealHalfWay() expects white at (10, 10) while this page still shows there, so the page
        // colour must stay white.
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Qt::white);
        setPalette(pal);
        auto *logo = new QLabel(this);
        logo->setPixmap(QPixmap(QStringLiteral(":/assets/images/newLogo.png")).scaledToHeight(40, Qt::SmoothTransformation));
        logo->setAlignment(Qt::AlignCenter);
        m_title = new QLabel(this);
        m_title->setAlignment(Qt::AlignCenter);
        m_title->setStyleSheet(QStringLiteral("color:#1F2329;font-size:22px;font-weight:600;"));
        m_hint = new QLabel(this);
        m_hint->setAlignment(Qt::AlignCenter);
        m_hint->setStyleSheet(QStringLiteral("color:#8F959E;font-size:14px;"));
        m_button = new QPushButton(this);
        m_button->setFixedHeight(48);
        // The radius is half of the fixed height of 48, which makes the ends of the button fully
        // round; change the two together.
        m_button->setStyleSheet(QStringLiteral(
            "QPushButton{background:#1C8BF1;color:white;border:none;border-radius:24px;font-size:16px;}"));
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(36, 0, 36, 60);
        // The spare height is shared 2 to 3 between this stretch and the one above the button, so
        // the logo and texts sit a little above the middle.
        l->addStretch(2);
        l->addWidget(logo);
        l->addSpacing(18);
        l->addWidget(m_title);
        l->addSpacing(8);
        l->addWidget(m_hint);
        l->addStretch(3);
        l->addWidget(m_button);
    }
    void retranslate() override
    {
        m_title->setText(tr2(QStringLiteral("欢迎使用 Corvanet"), QStringLiteral("Welcome to Corvanet")));
        m_hint->setText(tr2(QStringLiteral("企业安全网络接入"), QStringLiteral("Secure access for your company")));
        m_button->setText(tr2(QStringLiteral("登录"), QStringLiteral("Log in")));
    }

private:
    QLabel *m_title;
    QLabel *m_hint;
    QPushButton *m_button;
};

// Shares its texts' handling with DemoEntry, but paints its own background, so that the two pages
// are easy to tell apart in a half-finished transition.
class DemoQuick : public Screen {
public:
    DemoQuick(AppContext &ctx, Navigator &nav, const QVariant &) : Screen(ctx, nav)
    {
        m_title = new QLabel(this);
        m_title->setStyleSheet(QStringLiteral("color:white;font-size:26px;font-weight:600;"));
        m_user = new QLineEdit(this);
        m_pass = new QLineEdit(this);
        m_pass->setEchoMode(QLineEdit::Password);
        for (QLineEdit *e : {m_user, m_pass}) {
            e->setFixedHeight(48);
            e->setStyleSheet(QStringLiteral("QLineEdit{background:white;border:none;border-radius:10px;padding:0 14px;"
                                            "font-size:15px;color:#1F2329;}"));
        }
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(32, 90, 32, 0);
        l->addWidget(m_title);
        l->addSpacing(36);
        l->addWidget(m_user);
        l->addSpacing(14);
        l->addWidget(m_pass);
        // Takes up the spare height, so the title and fields stay together at the top instead of
        // spreading out.
        l->addStretch();
    }
    void retranslate() override
    {
        m_title->setText(tr2(QStringLiteral("账号登录"), QStringLiteral("Account login")));
        m_user->setPlaceholderText(tr2(QStringLiteral("手机号/邮箱"), QStringLiteral("Phone/E-mail")));
        m_pass->setPlaceholderText(tr2(QStringLiteral("密码"), QStringLiteral("Password")));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The gradient runs over the full height of the page. In a 700 px window, y = 600 is about
        // 0.86 of the way down, which gives a red of about 16 and a blue of about 199.
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(0x1C, 0x8B, 0xF1));
        g.setColorAt(1, QColor(0x0E, 0x5F, 0xC0));
        p.fillRect(rect(), g);
    }

private:
    QLabel *m_title;
    QLineEdit *m_user;
    QLineEdit *m_pass;
};

// Returns a picture of the widget in device pixels. The tests use widget coordinates to read it,
// so they rely on a device pixel ratio of 1.
QImage shoot(QWidget *w)
{
    // Lets pending layout and paint events run first, or the picture could miss a change made just
    // before the call.
    QCoreApplication::processEvents();
    // On a real display, take what the screen shows.
    if (QGuiApplication::platformName() == QStringLiteral("xcb") && w->isWindow() && w->windowHandle()) {
        // The grab reads what is on the display, so the window needs a moment to get its latest
        // frame there.
        QTest::qWait(50);
        return w->screen()->grabWindow(w->winId()).toImage();
    }
    // Renders the widget itself, which also works without a display and for a widget that is not a
    // window.
    return w->grab().toImage();
}

// Does nothing unless the directory variable is set. A failed save marks the running test as
// failed, but QVERIFY returns from this helper alone, so the calling test goes on.
void saveShot(const QImage &img, const QString &name)
{
    const QString dir = qEnvironmentVariable("CORVANET_SHOTS_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QVERIFY(img.save(QDir(dir).filePath(name + QStringLiteral(".png"))));
}

struct Demo : ShellFixture {
    MessageOverlay &overlay() const { return root->messageOverlay(); }
    // Starts in Chinese by default, with the window open on the entry page.
    explicit Demo(const QString &locale = QStringLiteral("zh_CN")) : ShellFixture(locale, slowTiming())
    {
        // Both screens are registered before start(), because start() already opens a location.
        nav().registerScreen<DemoEntry>(QStringLiteral("EnterScreen"));
        nav().registerScreen<DemoQuick>(QStringLiteral("QuickScreen"));
        // The pixel checks use fixed points such as (200, 600), so they depend on this size.
        root->setFixedSize(400, 700);
        root->setWindowTitle(QStringLiteral("Corvanet"));
        nav().start(QStringLiteral("/enter"));
    }
    // Static because the constructor passes its result to the base class, before any member of
    // Demo exists.
    static Timing slowTiming()
    {
        Timing t; // real durations: pictures are taken from paused animations
        return t;
    }
};

} // namespace

// Each slot builds its own fixture or widget, so no state passes between tests.
class TstShots : public QObject {
    Q_OBJECT

private slots:
    void splash()
    {
        SplashView splash;
        splash.setFixedSize(400, 700);
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        const QImage img = shoot(&splash);
        // Saved before the checks, so a failing check still leaves a picture to look at.
        saveShot(img, QStringLiteral("splash"));
        QCOMPARE(img.pixelColor(10, 10), QColor(Qt::white));
        // The logo is in the middle, 30 px high.
        QRect inked;
        // Grows a bounding box around the dark pixels. Pale, smoothed edges stay out of it, which
        // is why the height may fall short of 30. With nothing dark the box stays null and the
        // height check fails.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y).lightness() < 200)
                    inked |= QRect(x, y, 1, 1);
        QVERIFY2(inked.height() > 20 && inked.height() <= 30, qPrintable(QString::number(inked.height())));
        QVERIFY(std::abs(inked.center().y() - img.height() / 2) <= 2);
        QVERIFY(std::abs(inked.center().x() - img.width() / 2) <= 2);
    }

    void revealHalfWay()
    {
        Demo f;
        QVERIFY(f.show());
        // The point lies on the entry page's button: with the page filling the 700 px window, the
        // 60 px margin puts the 48 px button between y = 592 and 640.
        f.nav().push(QStringLiteral("QuickScreen"),
                     QVariantMap{{QStringLiteral("x"), 200.0}, {QStringLiteral("y"), 604.0}});
        QVariantAnimation *anim = f.nav().transition();
        QVERIFY(anim);
        // Paused first, so that the events handled in shoot() cannot move the animation on from
        // the half-way point.
        anim->pause();
        anim->setCurrentTime(anim->duration() / 2);
        const QImage img = shoot(f.root.get());
        saveShot(img, QStringLiteral("reveal_half"));
        QCOMPARE(img.pixelColor(10, 10), QColor(Qt::white));
        QVERIFY(img.pixelColor(200, 600).blue() > 150 && img.pixelColor(200, 600).red() < 100);
        // Jumps to the end of the transition, so the second picture shows the finished page.
        f.nav().finishTransition();
        saveShot(shoot(f.root.get()), QStringLiteral("quick"));
    }

    void messages()
    {
        Demo f;
        QVERIFY(f.show());
        f.ctx->ui().showError(QStringLiteral("网络连接失败,请稍后重试"));
        QImage img = shoot(f.root.get());
        saveShot(img, QStringLiteral("toast_error"));
        // The x follows the overlay's own geometry, so the check does not depend on its width; y =
        // 350 is half the window height.
        QVERIFY(img.pixelColor(f.overlay().geometry().left() + 6, 350).lightness() < 80);
        f.ctx->ui().showSuccess(QStringLiteral("Success"));
        saveShot(shoot(f.root.get()), QStringLiteral("toast_success"));
        f.ctx->ui().showToast(QStringLiteral("已复制"));
        saveShot(shoot(f.root.get()), QStringLiteral("toast_plain"));
        f.ctx->ui().showSpinner();
        saveShot(shoot(f.root.get()), QStringLiteral("spinner"));
        f.ctx->ui().dismiss();
    }

    void confirmationDialog()
    {
        Demo f;
        QVERIFY(f.show());
        // ask() does not block here: the dialog is photographed while open and then reached
        // through current().
        MyAlertDialog::ask(f.nav(), QStringLiteral("返回"), QStringLiteral("返回后需要重新登录"));
        const QImage img = shoot(f.root.get());
        saveShot(img, QStringLiteral("dialog"));
        // Dimmed page around a light card.
        QVERIFY(img.pixelColor(10, 10).lightness() < 240);
        QVERIFY(img.pixelColor(200, 330).lightness() > 235);
        // Closes the Chinese dialog before the English one is opened.
        MyAlertDialog::current(f.nav())->tapCancel();

        f.lang->switchLocale();
        MyAlertDialog::ask(f.nav(), QStringLiteral("Return"), QStringLiteral("You need to log in again after returning"));
        saveShot(shoot(f.root.get()), QStringLiteral("dialog_en"));
    }

    void sheetsLoadingAndErrorPage()
    {
        Demo f;
        QVERIFY(f.show());
        auto *sheet = new ActionSheet(f.nav(), QStringLiteral("如若有异常,请上报日志并联系我们.若无异常,请勿上传"),
                                      QStringLiteral("取消"));
        sheet->addAction(QStringLiteral("上报日志"), {}, true, true);
        sheet->openSheet();
        // Moves the slide to its end, so the sheet is fully out without waiting for the real
        // duration.
        sheet->slide()->setCurrentTime(sheet->slide()->duration());
        saveShot(shoot(f.root.get()), QStringLiteral("action_sheet"));
        sheet->closeWith();

        // Declared after the fixture, so it is destroyed first, while the navigator it refers to
        // still exists.
        GlobalLoading loading(f.nav());
        loading.show();
        saveShot(shoot(f.root.get()), QStringLiteral("loading"));
        loading.hide();

        // Five seconds is far longer than a shot takes, so the bar is still up when the picture is
        // made.
        SnackBar::showOn(f.nav(), QStringLiteral("已复制"), milliseconds(5000));
        saveShot(shoot(f.root.get()), QStringLiteral("snackbar"));

        // Demo registers no screen for this location, which leads to the error page.
        f.nav().goLocation(QStringLiteral("/serverList"));
        QVERIFY(f.nav().showsErrorPage());
        f.nav().finishTransition();
        saveShot(shoot(f.root.get()), QStringLiteral("error_page"));
    }

    void scaledLayout()
    {
        auto *content = new QWidget;
        content->setStyleSheet(QStringLiteral("background:#EEF4FF;"));
        auto *row = new QHBoxLayout(content);
        // Four fixed buttons need 4 x 180 = 720 px before margins and spacing. The builder is 400
        // px wide, so the scale must be below 400 / 720, about 0.56, which the limit of 0.6 allows
        // for.
        for (int i = 0; i < 4; ++i) {
            auto *b = new QPushButton(QStringLiteral("按钮 %1").arg(i + 1));
            b->setFixedSize(180, 60);
            row->addWidget(b);
        }
        MyLayoutBuilder builder(content);
        builder.setFixedSize(400, 200);
        builder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&builder));
        QVERIFY(builder.scaleFactor() < 0.6);
        saveShot(shoot(&builder), QStringLiteral("layout_builder"));
    }
};

CORVANET_TEST_MAIN(TstShots)
#include "tst_shots.moc"

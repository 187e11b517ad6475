// The shell's views on a screen with two device pixels per logical pixel.

#include "ui/shell/SplashView.h"
#include "support/TestMain.h"

#include <QDir>
#include <QPainter>
#include <QtTest>

using namespace corvanet;

namespace {

constexpr qreal kRatio = 2.0;
constexpr int kLogoHeight = 30;

// The logo scaled from the full picture to `size` device pixels, over white.
QImage logoOnWhite(QSize size)
{
    const QImage source(QStringLiteral(":/assets/images/newLogo.png"));
    const QImage scaled = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage out(scaled.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter(&out).drawImage(0, 0, scaled);
    return out;
}

// Mean difference of the grey levels of two images of one size (0..255).
double meanDifference(const QImage &a, const QImage &b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return sum / (a.width() * a.height());
}

} // namespace

class TstHiDpi : public QObject {
    Q_OBJECT

public:
    static void initMain() { qputenv("QT_SCALE_FACTOR", QByteArray::number(kRatio)); }

private slots:
    void initTestCase() { QCOMPARE(qApp->devicePixelRatio(), kRatio); }

    // The logo is 30 logical pixels high at any ratio, and drawn from the
    // full picture at the screen's resolution, not enlarged from 30 pixels.
    void splashLogoIsThirtyLogicalPixelsAndSharp()
    {
        SplashView splash;
        splash.setFixedSize(400, 700);
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        auto *logo = splash.findChild<QWidget *>(QStringLiteral("splashLogo"));
        QVERIFY(logo);
        QCOMPARE(logo->height(), kLogoHeight);
        QVERIFY(std::abs(logo->geometry().center().y() - splash.height() / 2) <= 1);

        const QImage shot = splash.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shot.height(), int(700 * kRatio));
        // With CORVANET_SHOTS_DIR set, the picture is kept to look at.
        if (const QString dir = qEnvironmentVariable("CORVANET_SHOTS_DIR"); !dir.isEmpty()) {
            QDir().mkpath(dir);
            QVERIFY(shot.save(QDir(dir).filePath(QStringLiteral("splash_hidpi.png"))));
        }
        // Where the logo is inked, in device pixels.
        QRect inked;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) < 200)
                    inked |= QRect(x, y, 1, 1);
        const QImage sharp = logoOnWhite(logo->size() * kRatio);
        const QRect logoRect(logo->mapTo(&splash, QPoint()) * kRatio, sharp.size());
        QVERIFY2(logoRect.contains(inked), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                          .arg(inked.x()).arg(inked.y())
                                                          .arg(inked.width()).arg(inked.height())));
        const QImage drawn = shot.copy(logoRect);
        const QImage enlarged = logoOnWhite(logo->size()).scaled(sharp.size(), Qt::IgnoreAspectRatio,
                                                                  Qt::SmoothTransformation);
        const double toSharp = meanDifference(drawn, sharp);
        const double toEnlarged = meanDifference(drawn, enlarged);
        QVERIFY2(toSharp < 1.0 && toSharp * 3 < toEnlarged,
                 qPrintable(QStringLiteral("sharp %1, enlarged %2").arg(toSharp).arg(toEnlarged)));
    }
};

CORVANET_TEST_MAIN(TstHiDpi)
#include "tst_hidpi.moc"

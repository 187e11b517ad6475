// The client as the desktop sees it: the desktop file name it announces is
// the id of the entry and metadata the package installs, and the window and
// tray icons are the project's own mark, loaded from the resources.
#include "app/ClientLaunch.h"
#include "support/Files.h"
#include "ui/shell/Tray.h"
#include "support/TestMain.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>

using namespace corvanet;

namespace {

QString packagingFile(const QString &name)
{
    return QStringLiteral(CORVANET_SOURCE_DIR "/packaging/linux/") + name;
}

// The value of a key in the [Desktop Entry] group (untranslated).
QString desktopKey(const QByteArray &entry, const QString &key)
{
    const QRegularExpression line(QStringLiteral("^") + QRegularExpression::escape(key) + QStringLiteral("=(.*)$"),
                                  QRegularExpression::MultilineOption);
    const auto m = line.match(QString::fromUtf8(entry));
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

} // namespace

class TestDesktopEntry : public QObject {
    Q_OBJECT

private slots:
    void desktopFileNameIsTheInstalledEntry()
    {
        prepareClientApplication();
        const QString id = QString::fromLatin1(kDesktopFileName);
        QCOMPARE(QGuiApplication::desktopFileName(), id);

        const QByteArray entry = test::readFile(packagingFile(id + QStringLiteral(".desktop")));
        QVERIFY2(!entry.isEmpty(), qPrintable(packagingFile(id + QStringLiteral(".desktop"))));
        QCOMPARE(desktopKey(entry, QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(desktopKey(entry, QStringLiteral("Exec")), QStringLiteral("corvanet"));
        QCOMPARE(desktopKey(entry, QStringLiteral("Icon")), id);
        // X11 window managers without the desktop file name match by class.
        QCOMPARE(desktopKey(entry, QStringLiteral("StartupWMClass")), QGuiApplication::applicationName());

        const QString metainfo = QString::fromUtf8(test::readFile(packagingFile(id + QStringLiteral(".metainfo.xml.in"))));
        QVERIFY(metainfo.contains(QStringLiteral("<id>") + id + QStringLiteral("</id>")));
        QVERIFY(metainfo.contains(QStringLiteral("<launchable type=\"desktop-id\">") + id
                                  + QStringLiteral(".desktop</launchable>")));
        QVERIFY(metainfo.contains(QStringLiteral("<icon type=\"stock\">") + id + QStringLiteral("</icon>")));
    }

    void windowAndTrayIconsAreTheProjectsMark_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("smallestSide");
        QTest::newRow("window") << QStringLiteral(":/assets/icon/app_icon.png") << 256;
        QTest::newRow("tray") << Tray::kIconPath << 16;
    }
    void windowAndTrayIconsAreTheProjectsMark()
    {
        QFETCH(QString, path);
        QFETCH(int, smallestSide);
        const QIcon icon(path);
        QVERIFY2(!icon.isNull(), qPrintable(path));
        const QImage image = icon.pixmap(QSize(smallestSide, smallestSide)).toImage();
        QCOMPARE(image.size(), QSize(smallestSide, smallestSide));
        // Mostly the mark's violet shield: not an empty or a foreign picture.
        qint64 opaque = 0, red = 0, green = 0, blue = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() < 255)
                    continue;
                ++opaque;
                red += c.red();
                green += c.green();
                blue += c.blue();
            }
        QVERIFY(opaque > qint64(image.width()) * image.height() / 3);
        QVERIFY2(blue * 3 > green * 4 && red > green, qPrintable(QStringLiteral("%1 %2 %3").arg(red).arg(green).arg(blue)));
    }
};

CORVANET_TEST_MAIN(TestDesktopEntry)
#include "tst_desktopentry.moc"

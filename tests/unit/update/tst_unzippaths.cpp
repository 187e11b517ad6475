#include "core/update/UpdateInstaller.h"
#include "support/Files.h"
#include "support/TestMain.h"
#include "unit/update/UpdateTestUtil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;

// An update unpacks below the user's own folder, whatever its name: also a
// name the system's ANSI code page cannot spell (a Chinese profile name on a
// Western Windows), which a narrow path would turn into question marks.
class TestUnzipPaths : public QObject {
    Q_OBJECT

private slots:
    void unpacksBelowAnyFolderName_data()
    {
        QTest::addColumn<QString>("user");
        QTest::newRow("ASCII") << QStringLiteral("alice");
        QTest::newRow("Chinese") << QStringLiteral("张三");
        QTest::newRow("Latin with a diaeresis") << QStringLiteral("Zoë");
    }
    void unpacksBelowAnyFolderName()
    {
        QFETCH(QString, user);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.filePath(QStringLiteral("Users/") + user + QStringLiteral("/Documents/Corvanet"));
        QVERIFY(QDir().mkpath(root));
        const QString archive = root + QStringLiteral("/client.zip");
        QVERIFY(writeZip(archive, {{QStringLiteral("installer/corvanet.msi"), "package"},
                                   {QStringLiteral("readme.txt"), "notes"}}));
        QVERIFY(QFileInfo::exists(archive));

        const QString package = UpdateInstaller::unzipFile(archive, root, QStringLiteral(".msi"));
        QCOMPARE(package, root + QStringLiteral("/installer/corvanet.msi"));
        QCOMPARE(readFile(package), QByteArray("package"));
        QCOMPARE(readFile(root + QStringLiteral("/readme.txt")), QByteArray("notes"));
    }
};

CORVANET_TEST_APPLESS_MAIN(TestUnzipPaths)
#include "tst_unzippaths.moc"

// Trusted authorities of the backend and access-server clients: CA files read
// once each (a missing one tried again), and the system roots read once on a
// worker thread for every client that shares them.

#include "core/api/CaFiles.h"
#include "core/api/SystemRoots.h"
#include "support/Files.h"
#include "support/TestHttpsServer.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;

class TestCaFiles : public QObject {
    Q_OBJECT

private slots:
    void aFileIsReadOnceItCanBe()
    {
        QTemporaryDir dir;
        TestHttpsServer first;
        TestHttpsServer second;
        const QString firstFile = dir.filePath(QStringLiteral("first.crt"));
        const QString secondFile = dir.filePath(QStringLiteral("second.crt")); // written later
        writeFile(firstFile, first.caPem());

        CaFiles files;
        files.setFiles({firstFile, secondFile});
        const QList<QSslCertificate> firstCa = QSslCertificate::fromData(first.caPem());
        const QList<QSslCertificate> secondCa = QSslCertificate::fromData(second.caPem());
        QCOMPARE(files.certificates(), firstCa);

        // The first file is not read again; the second is, now that it exists.
        writeFile(firstFile, second.caPem());
        writeFile(secondFile, second.caPem());
        QCOMPARE(files.certificates(), firstCa + secondCa);

        files.setFiles({secondFile});
        QCOMPARE(files.certificates(), secondCa);
        files.setFiles({});
        QVERIFY(files.certificates().isEmpty());
    }

    void systemRootsAreReadOnceAndShared()
    {
        const QList<QSslCertificate> expected = QSslConfiguration::systemCaCertificates();
        QVERIFY(!expected.isEmpty());

        auto roots = std::make_shared<SystemRoots>();
        QVERIFY(!roots->isRead());
        // A read under way is waited for, not started twice.
        QCoro::Task<QList<QSslCertificate>> reading = roots->get();
        QCOMPARE(roots->now(), expected);
        QVERIFY(roots->isRead());
        QCOMPARE(QCoro::waitFor(std::move(reading)), expected);
        QCOMPARE(QCoro::waitFor(roots->get()), expected);

        auto atOnce = std::make_shared<SystemRoots>();
        QCOMPARE(atOnce->now(), expected);
        QVERIFY(atOnce->isRead());
    }
};

CORVANET_TEST_GUILESS_MAIN(TestCaFiles)
#include "tst_cafiles.moc"

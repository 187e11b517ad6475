// The update publisher's key is part of the binary: a dev build carries the
// text of the devkit's public key it was configured with, and the signature
// check works from that text alone.
#include "platform/linux/LinuxCodeTrust.h"
#include "platform/linux/PublisherKey.h"
#include "support/Files.h"
#include "support/TestMain.h"

#include <QFile>
#include <QtTest>

using namespace corvanet;

class TestPublisherKey : public QObject {
    Q_OBJECT

private slots:
    void devBuildCarriesTheDevkitKey()
    {
        const QString keyFile = QStringLiteral(CORVANET_TEST_BINARY_DIR "/devkit-data/update-signing.pub.pem");
        if (!QFile::exists(keyFile))
            QSKIP("not a devkit build: no devkit signing key");
        const QByteArray builtIn = builtInPublisherKey();
        QVERIFY(builtIn.startsWith("-----BEGIN PUBLIC KEY-----\n"));
        QCOMPARE(builtIn.trimmed(), test::readFile(keyFile).trimmed());
        QVERIFY(LinuxCodeTrust(builtIn).canTrustPackages());
    }
};

CORVANET_TEST_GUILESS_MAIN(TestPublisherKey)
#include "tst_publisherkey.moc"

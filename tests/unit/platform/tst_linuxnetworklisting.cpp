// The Linux network listing runs real commands; "echo", "false" and a missing
// program stand in for the tools where a case needs them.

#include "platform/linux/LinuxNetworkListing.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanet;

// Checks the text that listNetworkConfiguration() builds from an interface listing and a resolver
// source, with QCoro::waitFor turning each coroutine into a plain blocking call. initTestCase()
// writes one resolver file, whose path the later slots share. Each of those builds its own listing
// from a different pair of programs, so they don't rely on one another's order.
class TestLinuxNetworkListing : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString resolvConf_;

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        resolvConf_ = dir_.filePath(QStringLiteral("resolv.conf"));
        // The destructor closes and flushes this at the end of the slot, before a listing needs
        // the content.
        QFile file(resolvConf_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# generated\nnameserver 192.0.2.53\n");
    }

    void listsInterfacesThenResolverFile()
    {
        LinuxNetworkListing listing(QStringLiteral("ip"), QStringLiteral("corvanet-no-such-program"), resolvConf_);
        const std::optional<QString> text = QCoro::waitFor(listing.listNetworkConfiguration());
        QVERIFY(text);
        QVERIFY2(text->contains(QStringLiteral("127.0.0.1")), qPrintable(*text));
        const qsizetype loopback = text->indexOf(QStringLiteral(" lo"));
        const qsizetype dns = text->indexOf(QStringLiteral("nameserver 192.0.2.53"));
        QVERIFY(loopback >= 0);
        // Also fails when the name server is missing: indexOf then gives -1, below any valid
        // loopback position.
        QVERIFY(dns > loopback);
    }

    void resolverToolWinsOverTheFile()
    {
        // "echo dns" stands in for "resolvectl dns".
        LinuxNetworkListing listing(QStringLiteral("ip"), QStringLiteral("echo"), resolvConf_);
        const std::optional<QString> text = QCoro::waitFor(listing.listNetworkConfiguration());
        QVERIFY(text);
        // The leading "\n" requires "dns" to be the whole last line, not the end of a longer one.
        QVERIFY(text->endsWith(QStringLiteral("\ndns\n")));
        QVERIFY(!text->contains(QStringLiteral("nameserver")));
    }

    void failingListingGivesNothing_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("cannot start") << QStringLiteral("corvanet-no-such-program");
        QTest::newRow("exit code 1") << QStringLiteral("false");
    }

    void failingListingGivesNothing()
    {
        QFETCH(QString, program);
        // The resolver command succeeds here, so the empty result comes from the first program's
        // failure.
        LinuxNetworkListing listing(program, QStringLiteral("echo"), resolvConf_);
        QVERIFY(!QCoro::waitFor(listing.listNetworkConfiguration()));
    }
};

CORVANET_TEST_GUILESS_MAIN(TestLinuxNetworkListing)
#include "tst_linuxnetworklisting.moc"

/*
 * Checks how CustomSet fills in, corrects and stores the user's settings, and how it keeps a flag
 * file on disk in step with the proxy mode. Each test builds a CustomSet on a fresh preference
 * store and fake system paths, calls init() to load, then changes values through setVal(). Results
 * are read from the object, the store or the flag file, because loading and saving correct values
 * differently.
 */
#include "core/settings/CustomSet.h"
#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "support/TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using namespace corvanet::PrefKey;

class TestCustomSet : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared after dir, so both objects are destroyed before the temporary folder is removed.
    std::unique_ptr<TempSystemPaths> paths;
    std::unique_ptr<PreferenceStore> prefs;

    // A wrong path here would let the "flag does not exist" checks pass for nothing;
    // proxyFlagFollowsMode reads the flag's content at this path and so proves it right.
    QString flagPath() const { return dir.path() + QStringLiteral("/Profile/AppData/Local/Corvanet/system_proxy.flag"); }

private slots:
    // Qt Test runs this before each test and each data row. The old store is dropped before its
    // folder is wiped, and the emptied folder means no preference or flag survives into the next
    // row.
    void init()
    {
        prefs.reset();
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        paths = std::make_unique<TempSystemPaths>(dir.path());
        prefs = std::make_unique<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        prefs->open();
    }

    void defaultsAndStaleFlagRemoved()
    {
        // The flag must exist before init(): the mode loads as false, and init() is what removes a
        // flag contradicting it.
        writeFile(flagPath(), "1");
        CustomSet set(*prefs, *paths);
        set.init();
        QCOMPARE(set.udpPingSize, QStringLiteral("200"));
        QCOMPARE(set.udpPingInterval, QStringLiteral("2"));
        QCOMPARE(set.configTemp, QString());
        QCOMPARE(set.apiBaseUrl, QString());
        QCOMPARE(set.showServerListPing, false);
        QCOMPARE(set.isProxy, false);
        QCOMPARE(set.proxyPort, QStringLiteral("2080"));
        QCOMPARE(set.isProxyRouteTable, true);
        QVERIFY(!QFile::exists(flagPath()));
    }

    // Ping size is held to 1..500 and interval to 2..604800 when loaded, while the stored text
    // stays as it was. A port is loaded unchanged; only saving corrects it.
    void loadingCorrectsInMemoryOnly_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("loaded");
        QTest::newRow("size 0") << SPKey_CUSTOMUDPPINGSIZE << "0" << "1";
        QTest::newRow("size 501") << SPKey_CUSTOMUDPPINGSIZE << "501" << "500";
        QTest::newRow("interval 1") << SPKey_CUSTOMUDPPINGINTERVAL << "1" << "2";
        QTest::newRow("interval 604801") << SPKey_CUSTOMUDPPINGINTERVAL << "604801" << "604800";
        QTest::newRow("port 70000 not corrected") << SPKey_CUSTOMPROXYPORT << "70000" << "70000";
    }
    void loadingCorrectsInMemoryOnly()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, loaded);
        prefs->setString(key, stored);
        CustomSet set(*prefs, *paths);
        set.init();
        // Any key other than the two ping keys falls through to proxyPort, so a row for another
        // setting needs its own branch.
        const QString value = key == SPKey_CUSTOMUDPPINGSIZE       ? set.udpPingSize
                              : key == SPKey_CUSTOMUDPPINGINTERVAL ? set.udpPingInterval
                                                                   : set.proxyPort;
        QCOMPARE(value, loaded);
        QCOMPARE(prefs->getString(key), std::optional<QString>(stored));
    }

    // An empty number saves the default. Port 0 also becomes the default 2080 rather than the
    // nearest valid port, while 70000 is cut to 65535.
    void savingCorrects_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("saved");
        QTest::newRow("port 0") << SPKey_CUSTOMPROXYPORT << "0" << "2080";
        QTest::newRow("port 70000") << SPKey_CUSTOMPROXYPORT << "70000" << "65535";
        QTest::newRow("port empty") << SPKey_CUSTOMPROXYPORT << "" << "2080";
        QTest::newRow("port 8080") << SPKey_CUSTOMPROXYPORT << "8080" << "8080";
        QTest::newRow("size empty") << SPKey_CUSTOMUDPPINGSIZE << "" << "200";
        QTest::newRow("size 900") << SPKey_CUSTOMUDPPINGSIZE << "900" << "500";
        QTest::newRow("interval empty") << SPKey_CUSTOMUDPPINGINTERVAL << "" << "2";
        QTest::newRow("api host kept as typed") << SPKey_CUSTOMAPIBASEURL << " api.example:8443 " << " api.example:8443 ";
    }
    void savingCorrects()
    {
        QFETCH(QString, key);
        QFETCH(QString, input);
        QFETCH(QString, saved);
        CustomSet set(*prefs, *paths);
        set.init();
        set.setVal(key, input);
        QCOMPARE(prefs->getString(key), std::optional<QString>(saved));
    }

    // Unlike 70000, a number too big for a 64-bit integer is dropped rather than cut to the limit;
    // nullopt shows the key was never written.
    void tooLongNumberIsNotStored()
    {
        CustomSet set(*prefs, *paths);
        set.init();
        set.setVal(SPKey_CUSTOMPROXYPORT, QStringLiteral("99999999999999999999999"));
        QCOMPARE(prefs->getString(SPKey_CUSTOMPROXYPORT), std::nullopt);
    }

    void proxyFlagFollowsMode()
    {
        CustomSet set(*prefs, *paths);
        set.init();
        set.setVal(SPKey_CUSTOMISPROXY, true);
        QCOMPARE(readFile(flagPath()), QByteArray("1"));
        QCOMPARE(prefs->getBool(SPKey_CUSTOMISPROXY), std::optional<bool>(true));
        set.setVal(SPKey_CUSTOMISPROXY, false);
        QVERIFY(!QFile::exists(flagPath()));
    }

    // Without a profile folder there is no place for the flag, yet the mode itself must still
    // switch on.
    void noProfileFolderNoFlag()
    {
        paths->setWithProfile(false);
        CustomSet set(*prefs, *paths);
        set.init();
        set.setVal(SPKey_CUSTOMISPROXY, true);
        QVERIFY(set.isProxy);
        QVERIFY(!QFile::exists(flagPath()));
    }
};

CORVANET_TEST_GUILESS_MAIN(TestCustomSet)
#include "tst_customset.moc"

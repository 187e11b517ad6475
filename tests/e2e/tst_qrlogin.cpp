// Each messenger path of the whole client against the stand-in backend:
// entry screen, quick login's QR tab, tenant code "chatco", the messenger's
// QR page in the real web view (its scan simulated by the page itself), and
// the connect screen once signed in.
#include "E2eClient.h"

#include "core/storage/Config.h"
#include "core/storage/UserInfo.h"
#include "support/WebEngineTests.h"
#include "ui/screens/qrlogin/ThirdPartyLoginScreen.h"
#include "ui/shell/MessageOverlay.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

using namespace corvanet;
using namespace corvanet::test;

namespace {

// Whether Qt WebEngine is loaded into this process.
bool webEngineLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

} // namespace

class TestQrLogin : public DevServerTest {
    Q_OBJECT

public:
    TestQrLogin() : DevServerTest({QStringLiteral("--messenger-autoscan"), QStringLiteral("1500")}) {}

private slots:
    void signsInThroughEachMessenger_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("locale");
        QTest::newRow("WeCom") << "WX_PROVIDER" << "wendy" << "zh";
        QTest::newRow("DingTalk") << "DINGTALK" << "dan" << "en";
        QTest::newRow("Feishu") << "FEISHU" << "fiona" << "en";
    }
    void signsInThroughEachMessenger()
    {
        if (!QFileInfo::exists(webEnginePluginDir() + QStringLiteral("/libcorvanet_qrweb.so")))
            QSKIP("the web engine plugin was not built (no Qt WebEngine)");
        QFETCH(QString, channel);
        QFETCH(QString, user);
        QFETCH(QString, locale);
        QTemporaryDir root;
        E2eClient client(root.path(), *server, QStringLiteral("qrlogin-") + channel.toLower());
        client.seedPreferences(Json{{ss(PrefKey::SPKey_LOCALE), ss(locale)}});
        Timing timing = Timing::fast();
        timing.backendTimeout = std::chrono::milliseconds(15000);
        timing.toast = std::chrono::milliseconds(60000);
        timing.otpWebWait = std::chrono::milliseconds(100);
        timing.webPageLoadLimit = std::chrono::milliseconds(20000);
        // The connect screen's diagnostics would reach for the internet.
        timing.diagnosticsFirst = std::chrono::hours(1);
        timing.diagnosticsOnConnect = std::chrono::hours(1);
        client.start(timing, [&](ApplicationOptions &options) {
            // The web engine keeps writing into its profile until the process ends.
            options.platform.paths = std::make_unique<ProfileAt>(
                root.path(), qEnvironmentVariable("HOME") + QStringLiteral("/profile"), E2eClient::binDir());
        });

        QVERIFY(client.waitRoute(QStringLiteral("EnterScreen")));
        QVERIFY(client.click(QStringLiteral("enterStartButton")));
        QVERIFY(client.waitRoute(QStringLiteral("QuickScreen")));
        // The web engine comes with the QR screen, not before (the first run
        // of this process shows it; later ones find it loaded already).
        static bool engineSeen = false;
        if (!engineSeen)
            QVERIFY(!webEngineLoaded());
        QVERIFY(client.click(QStringLiteral("quickTabQr")));
        QVERIFY(client.click(QStringLiteral("quickQr_") + channel));
        QVERIFY(client.waitRoute(QStringLiteral("TenantCodeScreen")));
        QVERIFY(client.type(QStringLiteral("tenantCodeField"), QStringLiteral("chatco")));
        QVERIFY(client.click(QStringLiteral("tenantCodeNext")));
        QVERIFY(client.waitRoute(QStringLiteral("ThirdPartyLoginScreen")));
        QPointer<ThirdPartyLoginScreen> screen = qobject_cast<ThirdPartyLoginScreen *>(client.nav().currentWidget());
        QVERIFY(screen);
        QCOMPARE(screen->channelType(), channel);

        // The page shows (WeCom: after its script); the scan follows by itself.
        QVERIFY(QTest::qWaitFor([&] { return !screen || (screen->pageOpacity() == 1.0 && screen->webView()); }, 20000));
        QVERIFY2(screen, qPrintable(client.app().rootView()->messageOverlay().text()));
        QVERIFY(webEngineLoaded());
        engineSeen = true;
        if (channel == QStringLiteral("WX_PROVIDER"))
            QTest::qWait(550); // the script's first replacement
        // The view stays blank until the engine has painted the page once.
        QTest::qWaitFor(
            [&] {
                if (!screen || !screen->webView())
                    return true;
                const QImage frame = screen->webView()->widget()->grab().toImage();
                for (int y = 0; y < frame.height(); y += 8)
                    for (int x = 0; x < frame.width(); x += 8)
                        if (frame.pixelColor(x, y) != Qt::white)
                            return true;
                return false;
            },
            3000);
        client.shotChecked(QStringLiteral("qr-page"));
        if (!client.waitRoute(QStringLiteral("ConnectScreen"), 20000)) {
            qWarning().noquote() << "route:" << client.route()
                                 << "message:" << client.app().rootView()->messageOverlay().text() << "\npage:"
                                 << (screen && screen->webView() ? screen->webView()->url().toString() : QString())
                                 << "\nbackend output:\n"
                                 << server->output().right(3000);
            QFAIL("the sign-in did not reach the connect screen");
        }
        client.shot(QStringLiteral("connect"));
        QCOMPARE(client.nav().stackDepth(), 1);
        QVERIFY(!client.ctx().config().accessToken.isEmpty());
        QCOMPARE(client.ctx().userInfo().value().username, user);
        QVERIFY2(client.layoutReport().isEmpty(), qPrintable(client.layoutReport()));
    }
};

CORVANET_WEBENGINE_TEST_MAIN(TestQrLogin)

#include "tst_qrlogin.moc"

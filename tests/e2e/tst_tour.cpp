// Every screen and dialog of the client, in Chinese and in English, as a user
// walks through them: a picture of each under <build>/e2e-shots/tour-<lang>,
// and each checked for texts that do not fit or cover one another.
#include "E2eClient.h"

#include "core/storage/Config.h"
#include "core/tunnel/VpnHandler.h"
#include "core/tunnel/VpnTypes.h"
#include "ui/l10n/Lang.h"
#include "ui/screens/update/UpdateModal.h"
#include "support/TestMain.h"

#include <QVariantAnimation>

using namespace corvanet;
using namespace corvanet::test;

// The walk is one ordered path: each step leaves the client on the screen where the next begins,
// so moving or dropping a step affects those after it.
class TestTour : public DevServerTest {
    Q_OBJECT

public:
    // An optional update is offered at every start, so its dialog is on the way.
    TestTour() : DevServerTest({QStringLiteral("--update-mode"), QStringLiteral("optional")}) {}

private:
    // Opens the side menu and one of its entries.
    static bool menu(E2eClient &client, const QString &item)
    {
        // The entry is clicked only when the menu button could be clicked. The client must be on
        // the connect screen, and the caller still has to wait for the route the entry leads to.
        return client.click(QStringLiteral("connectMenuButton")) && client.click(item);
    }

private slots:
    // Qt Test pairs this with everyScreen() by the _data suffix and runs the whole walk once for
    // each row.
    void everyScreen_data()
    {
        // The column's name and type must match the QFETCH in everyScreen().
        QTest::addColumn<QString>("locale");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void everyScreen()
    {
        QFETCH(QString, locale);
        QTemporaryDir dir;
        E2eClient client(dir.path(), *server, QStringLiteral("tour-") + locale);
        // The language is seeded before the start, so the client comes up in the row's language
        // and not in one chosen from the system.
        client.seedPreferences(Json{{ss(PrefKey::SPKey_LOCALE), ss(locale)}});
        Timing timing;
        // The diagnostics would reach for the internet.
        timing.diagnosticsFirst = std::chrono::hours(1);
        timing.diagnosticsOnConnect = std::chrono::hours(1);
        client.start(timing);
        QCOMPARE(client.ctx().lang().code(), locale);

        QVERIFY(client.waitRoute(QStringLiteral("EnterScreen")));
        // The dialog appears some time after the entry screen, so it is polled for. Only then is
        // the pointer fetched for use, and it is not used again once the dialog is closed.
        QVERIFY(QTest::qWaitFor([&] { return UpdateModal::current(client.nav()) != nullptr; }, 20000));
        UpdateModal *update = UpdateModal::current(client.nav());
        // Jumps the opening animation to its end, so the picture and the layout check see the
        // dialog at its final size. There may be no animation to move, hence the test for null.
        if (update->scaleIn())
            update->scaleIn()->setCurrentTime(update->scaleIn()->duration());
        client.shotChecked(QStringLiteral("update-offer"));
        QVERIFY(client.click(QStringLiteral("updateClose")));
        // The dialog must be gone before the next picture, which is meant to show the entry screen
        // alone.
        QVERIFY(QTest::qWaitFor([&] { return UpdateModal::current(client.nav()) == nullptr; }, 5000));
        client.shotChecked(QStringLiteral("enter"));

        // The language button switches every text at once, and back.
        const QString start = client.text(QStringLiteral("enterStartButton"));
        // The texts are compared with the remembered one and not with fixed wording, so the same
        // lines serve both rows. Nothing waits after the click: the switch has to be complete when
        // it returns.
        QVERIFY(client.click(QStringLiteral("enterLangButton")));
        QVERIFY(client.ctx().lang().code() != locale);
        QVERIFY(client.text(QStringLiteral("enterStartButton")) != start);
        QVERIFY(client.click(QStringLiteral("enterLangButton")));
        QCOMPARE(client.ctx().lang().code(), locale);
        QCOMPARE(client.text(QStringLiteral("enterStartButton")), start);

        QVERIFY(client.click(QStringLiteral("enterStartButton")));
        QVERIFY(client.waitRoute(QStringLiteral("QuickScreen")));
        client.shotChecked(QStringLiteral("quick-password"));
        QVERIFY(client.click(QStringLiteral("quickTabCode")));
        client.shotChecked(QStringLiteral("quick-code"));
        QVERIFY(client.click(QStringLiteral("quickTabQr")));
        client.shotChecked(QStringLiteral("quick-qr"));
        // Back from the QR tab to the password tab, since the account and password are typed next.
        // Switching tabs stays on the same route, so there is no route to wait for.
        QVERIFY(client.click(QStringLiteral("quickTabPwd")));

        // Several companies: the tenant code, then the organization.
        QVERIFY(client.type(QStringLiteral("quickAccount"), QStringLiteral("bob")));
        QVERIFY(client.type(QStringLiteral("quickPassword"), QStringLiteral("bob12345")));
        QVERIFY(client.click(QStringLiteral("quickLogin")));
        QVERIFY(client.waitRoute(QStringLiteral("TenantCodeScreen")));
        client.shotChecked(QStringLiteral("tenant-code"));
        QVERIFY(client.type(QStringLiteral("tenantCodeField"), QStringLiteral("corva")));
        QVERIFY(client.click(QStringLiteral("tenantCodeNext")));
        QVERIFY(client.waitRoute(QStringLiteral("SelectOrgScreen")));
        // A message still on show would be in the picture and could cover the texts being checked.
        QVERIFY(client.waitMessageGone());
        client.shotChecked(QStringLiteral("select-org"));
        QVERIFY(client.chooseFirstOrganization());
        QVERIFY(client.waitRoute(QStringLiteral("ConnectScreen")));
        // The route can be reached before the servers are listed; waiting for the first row keeps
        // an empty list out of the picture.
        QVERIFY(client.waitFor(QStringLiteral("serverRow0")));
        QVERIFY(client.waitMessageGone());
        client.shotChecked(QStringLiteral("connect-idle"));

        QVERIFY(client.click(QStringLiteral("connectButton")));
        // The state is read from the tunnel handler and not from the screen, so the wait ends on
        // the connection itself.
        QVERIFY(QTest::qWaitFor(
            [&] { return client.ctx().vpnHandler().getVpnStatus() == VpnStatus::connected; }, 20000));
        // Waits for the clock to leave zero, so the picture shows it running: "00 : 00 : 00" keeps
        // waiting, "00 : 00 : 01" ends the wait.
        QVERIFY(QTest::qWaitFor(
            [&] { return !client.text(QStringLiteral("connectTime")).endsWith(QStringLiteral("00 : 00 : 00")); }, 10000));
        client.shotChecked(QStringLiteral("connect-connected"));

        // From here until the connect button is clicked again the tunnel is left up, so the
        // screens between are visited while connected.
        QVERIFY(client.click(QStringLiteral("serverMore")));
        QVERIFY(client.waitRoute(QStringLiteral("ServerListScreen")));
        client.shotChecked(QStringLiteral("server-list"));
        QVERIFY(client.click(QStringLiteral("serverListClose")));
        QVERIFY(client.waitRoute(QStringLiteral("ConnectScreen")));

        // The two clicks of menu() are made separately here, because the open menu is photographed
        // between them.
        QVERIFY(client.click(QStringLiteral("connectMenuButton")));
        client.shotChecked(QStringLiteral("side-menu"));
        QVERIFY(client.click(QStringLiteral("navSettings")));
        QVERIFY(client.waitRoute(QStringLiteral("SettingScreen")));
        client.shotChecked(QStringLiteral("settings"));
        QVERIFY(client.click(QStringLiteral("settingBack")));
        QVERIFY(client.waitRoute(QStringLiteral("ConnectScreen")));

        QVERIFY(menu(client, QStringLiteral("navChangePwd")));
        QVERIFY(client.waitRoute(QStringLiteral("ChangePwdScreen")));
        // An account that is neither a phone number nor an e-mail address
        // changes its password with the old one.
        QVERIFY(client.waitFor(QStringLiteral("changePwdForm")));
        client.shotChecked(QStringLiteral("change-password"));
        QVERIFY(client.click(QStringLiteral("changePwdBack")));
        QVERIFY(client.waitRoute(QStringLiteral("ConnectScreen")));

        QVERIFY(menu(client, QStringLiteral("navLog")));
        QVERIFY(client.waitRoute(QStringLiteral("LogScreen")));
        // The same Chinese log line is expected in both rows: the log's wording does not follow
        // the language of the client.
        QVERIFY(client.waitText(QStringLiteral("logText"), QStringLiteral("APP打开")));
        client.shotChecked(QStringLiteral("log"));
        QVERIFY(client.click(QStringLiteral("logReport")));
        QVERIFY(client.waitFor(QStringLiteral("uploadLogReport")));
        client.shotChecked(QStringLiteral("log-upload"));
        // The upload dialog lies over the log screen, so it is cancelled first and the screen is
        // left afterwards.
        QVERIFY(client.click(QStringLiteral("uploadLogCancel")));
        QVERIFY(client.click(QStringLiteral("logBack")));
        QVERIFY(client.waitRoute(QStringLiteral("ConnectScreen")));

        // Kept for the other edition's users; only reached by its route.
        auto help = client.nav().push(QStringLiteral("SysextHelpScreen"));
        QVERIFY(client.waitRoute(QStringLiteral("SysextHelpScreen")));
        client.shotChecked(QStringLiteral("sysext-help"));
        QVERIFY(client.click(QStringLiteral("sysextHelpBack")));
        QVERIFY(client.waitRoute(QStringLiteral("ConnectScreen")));

        // The same button that connected now disconnects. Signing out waits until the tunnel is
        // down.
        QVERIFY(client.click(QStringLiteral("connectButton")));
        QVERIFY(client.waitDisconnected());
        QVERIFY(menu(client, QStringLiteral("navSignOut")));
        QVERIFY(client.waitRoute(QStringLiteral("EnterScreen")));

        // An organization with a one-time password.
        QVERIFY(client.submitPassword(QStringLiteral("olga"), QStringLiteral("olga1234")));
        QVERIFY(client.waitRoute(QStringLiteral("SelectOrgScreen")));
        QVERIFY(client.chooseFirstOrganization());
        QVERIFY(client.waitFor(QStringLiteral("otpField")));
        // Taken before the code is typed, so the picture shows the empty field.
        client.shotChecked(QStringLiteral("otp"));
        QVERIFY(client.type(QStringLiteral("otpField"), QStringLiteral("246810")));
        QVERIFY(client.click(QStringLiteral("otpConfirm")));
        QVERIFY(client.waitRoute(QStringLiteral("ConnectScreen")));

        // The layout findings are judged once, after the last screen, so a text that does not fit
        // on an early screen does not keep the later pictures from being taken. A failure prints
        // the whole report.
        QVERIFY2(client.layoutReport().isEmpty(), qPrintable(client.layoutReport()));
    }
};

CORVANET_TEST_MAIN(TestTour)
#include "tst_tour.moc"

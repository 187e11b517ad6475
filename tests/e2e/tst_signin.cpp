// The sign-in paths other than a plain password in one company: several
// companies with a tenant code, an organization with a one-time password, and
// a verification code by e-mail with the resend cooldown on the button.
#include "E2eClient.h"

#include "core/storage/Config.h"
#include "support/TestMain.h"

#include <QFile>

using namespace corvanet;
using namespace corvanet::test;

namespace {

// The last code the stand-in backend "sent" to `to`.
QString lastCode(DevServer &server, const QString &to)
{
    // The backend names its outbox file in the ready data; the file is read afresh on each call,
    // so a caller can poll until a code turns up.
    QFile f(server.ready.value(QStringLiteral("outbox")).toString());
    // An outbox that cannot be opened gives an empty string, the same answer as when no code was
    // sent to this address.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString code;
    // The loop does not stop at the first match, so the line nearest the end wins: after two codes
    // to one address the second is returned.
    for (const QByteArray &line : f.readAll().split('\n')) {
        const auto j = parseJson(line);
        if (j && j->is_object() && j->value("to", "") == ss(to))
            code = qs(j->value("code", ""));
    }
    return code;
}

} // namespace

// Both tests use the base class's server, but each starts its own client over a fresh temporary
// folder, so no preferences pass from one to the other.
class TestSignIn : public DevServerTest {
    Q_OBJECT

private slots:
    void severalCompaniesThenOneTimePassword()
    {
        QTemporaryDir dir;
        E2eClient client(dir.path(), *server, QStringLiteral("signin-tenant-otp"));
        client.seedPreferences();
        client.start();
        QVERIFY(client.submitPassword(QStringLiteral("bob"), QStringLiteral("bob12345")));
        QVERIFY(client.waitRoute(QStringLiteral("TenantCodeScreen")));
        client.shot(QStringLiteral("tenant-code"));
        QVERIFY(client.type(QStringLiteral("tenantCodeField"), QStringLiteral("corva")));
        QVERIFY(client.click(QStringLiteral("tenantCodeNext")));
        QVERIFY(client.waitRoute(QStringLiteral("SelectOrgScreen")));
        client.shot(QStringLiteral("select-org"));
        QVERIFY(client.chooseFirstOrganization());
        QVERIFY(client.waitRoute(QStringLiteral("ConnectScreen")));
        // The typed tenant code must have been stored. Comparing with an optional also tells a
        // missing preference from an empty one.
        QCOMPARE(client.ctx().prefs().getString(PrefKey::SPKey_ENTERCODE), std::optional<QString>(QStringLiteral("corva")));

        QVERIFY(client.click(QStringLiteral("connectMenuButton")));
        QVERIFY(client.click(QStringLiteral("navSignOut")));
        QVERIFY(client.waitRoute(QStringLiteral("EnterScreen")));

        // An organization that asks for a second factor.
        QVERIFY(client.submitPassword(QStringLiteral("olga"), QStringLiteral("olga1234")));
        // This account goes from the password straight to the organizations, with no tenant code
        // screen between, although the same client has just signed in with one.
        QVERIFY(client.waitRoute(QStringLiteral("SelectOrgScreen")));
        QVERIFY(client.chooseFirstOrganization());
        // The one-time password is asked for after the organization is chosen, so the test waits
        // for the field and not for a route.
        QVERIFY(client.waitFor(QStringLiteral("otpField")));
        QVERIFY(client.type(QStringLiteral("otpField"), QStringLiteral("246810")));
        client.shot(QStringLiteral("otp"));
        QVERIFY(client.click(QStringLiteral("otpConfirm")));
        QVERIFY(client.waitRoute(QStringLiteral("ConnectScreen")));
        // Reaching the connect screen does not by itself show that an access token was kept, so
        // the configuration is asked too.
        QVERIFY(!client.ctx().config().accessToken.isEmpty());
    }

    void verificationCodeByEmail()
    {
        QTemporaryDir dir;
        E2eClient client(dir.path(), *server, QStringLiteral("signin-email-code"));
        client.seedPreferences();
        client.start();
        QVERIFY(client.waitRoute(QStringLiteral("EnterScreen")));
        QVERIFY(client.click(QStringLiteral("enterStartButton")));
        QVERIFY(client.waitRoute(QStringLiteral("QuickScreen")));
        QVERIFY(client.click(QStringLiteral("quickTabCode")));
        const QString mail = QStringLiteral("dave@corvanet.test");
        QVERIFY(client.type(QStringLiteral("quickAccount"), mail));
        QVERIFY(client.click(QStringLiteral("quickSendCode")));
        // The cooldown shows on the button: a number of seconds followed by "s".
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QString t = client.text(QStringLiteral("quickSendCode"));
                // An empty caption already fails endsWith, so at(0) is not reached without a
                // character. A caption such as "59s" passes.
                return t.endsWith(QLatin1Char('s')) && t.at(0).isDigit();
            },
            10000));
        client.shot(QStringLiteral("code-cooldown"));
        QString code;
        // Each poll assigns to code, so when the wait succeeds it holds the very value that ended
        // it. It stays empty until the outbox has a line for this address.
        QVERIFY(QTest::qWaitFor([&] { return !(code = lastCode(*server, mail)).isEmpty(); }, 5000));
        QVERIFY(client.type(QStringLiteral("quickCode"), code));
        QVERIFY(client.click(QStringLiteral("quickLogin")));
        QVERIFY(client.waitRoute(QStringLiteral("SelectOrgScreen")));
        QVERIFY(client.chooseFirstOrganization());
        QVERIFY(client.waitRoute(QStringLiteral("ConnectScreen")));
    }
};

CORVANET_TEST_MAIN(TestSignIn)
#include "tst_signin.moc"

#pragma once

// For the messenger QR login tests: an application context whose backend
// client talks to a TestHttpsServer, the language, a root view, and a web
// engine that is either a scriptable fake (no Chromium) or the real plugin.

#include "core/signin/OrganizeList.h"
#include "support/BackendScreenFixture.h"
#include "support/FakeSecretStore.h"
#include "support/TestJwt.h"
#include "support/WebEngineTests.h"
#include "ui/screens/qrlogin/QrWebRuntime.h"
#include "ui/screens/qrlogin/ThirdPartyLoginScreen.h"

#include <QPointer>

#include <memory>

namespace corvanet::test {

// Backend paths below the base address.
namespace qrpaths {
inline const QString key = QStringLiteral("/proxy/maxkey/maxkey/api/social/public/qrlogin/get_key");
inline const QString exchange = QStringLiteral("/proxy/maxkey/maxkey/api/social/public/qrlogin/callback");
inline const QString profile = QStringLiteral("/proxy/vostra/api/vpn-users/serverInfo");
} // namespace qrpaths

// A web view that does nothing by itself: the test plays the engine's part.
class FakeQrWebView final : public QWidget, public QrWebView {
public:
    using QWidget::QWidget;
    QrWebViewHooks hooks;
    QString dataFolder;
    QList<QUrl> loads;
    QStringList scripts;
    int stops = 0;
    QUrl current;

    QWidget *widget() override { return this; }
    // Like the engine: the first request is a navigation too.
    void load(const QUrl &url) override
    {
        loads << url;
        navigate(url);
    }
    void stop() override { ++stops; }
    void runJavaScript(const QString &script, std::function<void(const QVariant &)> done) override
    {
        scripts << script;
        if (done)
            done(QVariant(true));
    }
    QUrl url() const override { return current; }

    // A navigation the page starts; yields whether the screen let it happen.
    bool navigate(const QUrl &url, bool mainFrame = true)
    {
        const bool allowed = !hooks.acceptNavigation || hooks.acceptNavigation(url, mainFrame);
        if (allowed && mainFrame)
            current = url;
        return allowed;
    }
    // The user clicks in the page.
    void gesture()
    {
        if (hooks.userGesture)
            hooks.userGesture();
    }
    // The current page finished loading.
    void finish(bool ok = true)
    {
        if (hooks.loadFinished)
            hooks.loadFinished(current, ok);
    }
};

class FakeQrWebRuntime final : public QrWebRuntime {
public:
    QStringList environments;
    QList<QPointer<FakeQrWebView>> views;

    QString version() const override { return QStringLiteral("fake engine 1"); }
    void prepareEnvironment(const QString &dataFolder) override { environments << dataFolder; }
    QrWebView *createView(const QString &dataFolder, QrWebViewHooks hooks, QWidget *parent) override
    {
        auto *view = new FakeQrWebView(parent);
        view->hooks = std::move(hooks);
        view->dataFolder = dataFolder;
        views << view;
        return view;
    }
    FakeQrWebView *lastView() const { return views.isEmpty() ? nullptr : views.last().data(); }
};

struct QrFixture : BackendScreenFixture {
    struct Options {
        bool withProfile = true;
        // The application's wait after the WeCom script, long enough to see the page still hidden.
        std::chrono::milliseconds otpWebWait{150};
        std::chrono::milliseconds webPageLoadLimit{3000};
        // How long a click in the page counts for the navigations after it.
        std::chrono::milliseconds webGestureWindow{200};
        // The profile folder (USERPROFILE) when it should outlive the fixture:
        // a web engine keeps writing into its data folder until the process ends.
        QString profileDir;
        // The desktop keyring that holds the data-protection key is locked.
        bool keyringLocked = false;
    };

    FakeQrWebRuntime fakeRuntime;
    // What the screen is given as its engine; the fake unless a test changes it.
    QrWebRuntimeSource source;
    QStringList consoleLines;

    QrFixture() : QrFixture(Options{}) {}
    explicit QrFixture(Options options)
    {
        Timing timing = Timing::fast();
        timing.backendTimeout = std::chrono::milliseconds(15000);
        // Messages stay while the test reads them.
        timing.toast = std::chrono::milliseconds(60000);
        timing.otpWebWait = options.otpWebWait;
        timing.webPageLoadLimit = options.webPageLoadLimit;
        timing.webGestureWindow = options.webGestureWindow;
        Platform platform = fakePlatform(dir.path(), options.withProfile);
        if (!options.profileDir.isEmpty())
            platform.paths = std::make_unique<ProfileAt>(dir.path(), options.profileDir);
        if (options.keyringLocked) {
            auto keyring = std::make_shared<FakeKeyring>();
            keyring->mode = FakeKeyring::Mode::Locked;
            platform.dataProtection = std::make_unique<LinuxDataProtection>(
                platform.paths->appDataDir() + QStringLiteral("/keys"), std::make_unique<FakeSecretStore>(keyring),
                std::chrono::milliseconds(50));
        }
        build(std::move(platform), timing, nullptr, QStringLiteral("zh_CN"));
        ctx->organizeList().orgId = QStringLiteral("org-7");
        source = [this] { return QrWebRuntimeLoad{&fakeRuntime, {}}; };
        nav().registerScreen(QStringLiteral("ThirdPartyLoginScreen"),
                             [this](AppContext &c, Navigator &n, const QVariant &extra) -> QWidget * {
                                 auto *screen = new ThirdPartyLoginScreen(c, n, extra, source);
                                 screen->flow().console = [this](const QString &line) { consoleLines << line; };
                                 return screen;
                             });
        stubRoute(QStringLiteral("EnterScreen"));
        stubRoute(QStringLiteral("ConnectScreen"));
    }
    // The screens hold the fake engine and write to consoleLines.
    ~QrFixture() { teardown(); }

    // Opens the entry stub, pushes the QR screen with the channel and lets
    // its first frame pass.
    ThirdPartyLoginScreen *open(const QString &channel)
    {
        if (!openRoute(QStringLiteral("ThirdPartyLoginScreen"), channel))
            return nullptr;
        return qobject_cast<ThirdPartyLoginScreen *>(nav().currentWidget());
    }

    // The key answer for the QR page `qrContent`.
    void serveKey(const QString &qrContent, const QString &redirectDomain = QStringLiteral("localhost"),
                  const QString &receipt = QStringLiteral("rcpt-1"))
    {
        server.reply("GET", qrpaths::key,
                     ok(Json{{"qrContent", ss(qrContent)}, {"redirectDomain", ss(redirectDomain)},
                             {"receipt", ss(receipt)}}));
    }

    // A profile answer that lets fetchInfo finish the sign-in.
    static TestHttpsServer::Reply profileOk()
    {
        return ok(Json{{"name", "Wendy Xu"},
                       {"username", "wendy"},
                       {"password", "tunnel"},
                       {"tenantCode", "chatco"},
                       {"vpnUserName", "wendy.vpn"},
                       {"orgType", "thirdParty"},
                       {"channelType", "WX_PROVIDER"},
                       {"customIdent", ""}});
    }
};

} // namespace corvanet::test

#pragma once

// For screen tests whose backend is a TestHttpsServer: an application context
// talking to it, the language and a root view (navigator, message overlay,
// UiPort), all below one temporary folder. A fixture derives from it and
// calls build() with its own platform, timing and clock.

#include "app/AppContext.h"
#include "core/api/HttpClient.h"
#include "core/logging/AppLogger.h"
#include "core/storage/Config.h"
#include "core/storage/PreferenceStore.h"
#include "core/util/Clock.h"
#include "core/util/Timing.h"
#include "support/FakeUrlLauncher.h"
#include "support/TestEnv.h"
#include "support/TestHttpsServer.h"
#include "ui/l10n/Lang.h"
#include "ui/shell/MessageOverlay.h"
#include "ui/shell/ModalLayer.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/RootView.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace corvanet::test {

struct BackendScreenFixture {
    TestHttpsServer server;
    QTemporaryDir dir;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<Lang> lang;
    std::unique_ptr<RootView> root;
    // Lines the application log received.
    QStringList logLines;

    BackendScreenFixture()
    {
        if (!server.start())
            qFatal("test server did not start");
    }
    BackendScreenFixture(const BackendScreenFixture &) = delete;
    ~BackendScreenFixture() { teardown(); }

    // `clock` null: the system clock.
    void build(Platform platform, Timing timing, std::unique_ptr<Clock> clock, const QString &systemLocale)
    {
        ctx = std::make_unique<AppContext>(std::move(platform), timing, std::move(clock));
        ctx->logger().setConsoleSink([this](const QString &line) { logLines << line; });
        ctx->httpClient().setExtraCaFiles({server.caFilePath()});
        ctx->httpClient().setDefaultHost(server.hostPort());
        QCoro::waitFor(ctx->config().init());
        lang = std::make_unique<Lang>(ctx->prefs(), systemLocale);
        ctx->setLang(lang.get());
        root = std::make_unique<RootView>(*ctx);
        root->resize(400, 700);
        ctx->setUi(&root->uiPort());
    }

    // Screens first (they may call back into the deriving fixture), then the
    // client: its kept-alive connections would hold the server's stop.
    // Deriving fixtures with members their screens use call it in their own
    // destructor.
    void teardown()
    {
        root.reset();
        if (ctx) {
            ctx->setUi(nullptr);
            ctx->setLang(nullptr);
        }
        lang.reset();
        ctx.reset();
        server.stop();
    }

    Navigator &nav() const { return root->navigator(); }
    MessageOverlay &overlay() const { return root->messageOverlay(); }
    PreferenceStore &prefs() const { return ctx->prefs(); }
    FakeUrlLauncher &urls() const { return static_cast<FakeUrlLauncher &>(*ctx->platform().urlLauncher); }

    // A plain page standing for a route the test only wants to see reached.
    void stubRoute(const QString &name)
    {
        nav().registerScreen(name, [name](AppContext &, Navigator &, const QVariant &) -> QWidget * {
            auto *page = new QLabel(name);
            page->setObjectName(QStringLiteral("stub_") + name);
            return page;
        });
    }

    // Shows the root view, starts on the entry route and pushes `route`
    // (unless it is the entry screen), then lets the first frame pass.
    bool openRoute(const QString &route, const QVariant &extra = {})
    {
        root->show();
        if (!QTest::qWaitForWindowExposed(root.get()))
            return false;
        nav().start(QStringLiteral("/enter"));
        if (route != QStringLiteral("EnterScreen"))
            nav().push(route, extra);
        nav().finishTransition();
        settle();
        return true;
    }

    // Runs what is queued (first frames, deferred deletes).
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    bool loadingShown() const
    {
        for (ModalLayer *layer : ModalLayer::openOn(nav().overlayHost()))
            if (layer->objectName() == QStringLiteral("globalLoading"))
                return true;
        return false;
    }

    // The backend envelope.
    static TestHttpsServer::Reply ok(const Json &data = nullptr)
    {
        return TestHttpsServer::Reply::json(Json{{"code", 0}, {"msg", ""}, {"data", data}});
    }
    static TestHttpsServer::Reply refuse(qint64 code, const QString &msg = QString())
    {
        return TestHttpsServer::Reply::json(Json{{"code", code}, {"msg", ss(msg)}, {"data", nullptr}});
    }
};

} // namespace corvanet::test

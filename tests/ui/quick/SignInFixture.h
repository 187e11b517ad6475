#pragma once

// For the sign-in screen tests: an application context on a manual clock whose
// backend client talks to a TestHttpsServer, the language, and a root view
// (navigator, message overlay, UiPort), all below one temporary folder.
// Screens under test are registered by the test; routes it only wants to see
// reached are registered with recordRoute(), which notes their extras.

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

#include <functional>
#include <optional>
#include <memory>

namespace corvanet::test {

// A JWT whose payload carries only "exp"; the signature is never checked.
inline QString signInJwt(qint64 exp)
{
    const auto enc = [](const QByteArray &b) {
        return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(enc(R"({"alg":"none","typ":"JWT"})") + '.'
                               + enc(QByteArray::fromStdString(Json{{"sub", "u"}, {"exp", exp}}.dump())) + ".sig");
}

struct SignInFixture {
    struct Options {
        QString systemLocale = QStringLiteral("zh_CN");
        // Folder the tunnel core is looked up below ("" keeps the default).
        QString applicationDir;
        // The cooldown tick when a test reads the countdown's texts (fast otherwise).
        std::optional<std::chrono::milliseconds> cooldownTick;
    };

    TestHttpsServer server;
    QTemporaryDir dir;
    ManualClock *clock = nullptr;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<Lang> lang;
    std::unique_ptr<RootView> root;
    QStringList logLines;
    // Extras of the routes registered with recordRoute(), in push order.
    QList<QPair<QString, QVariant>> reached;

    SignInFixture() : SignInFixture(Options{}) {}
    explicit SignInFixture(Options options)
    {
        QVERIFY(server.start());
        Timing timing = Timing::fast();
        // Roomy, so a busy machine does not turn an exchange into a time-out.
        timing.backendTimeout = std::chrono::milliseconds(15000);
        // Messages stay up long enough to be read by the test.
        timing.toast = std::chrono::milliseconds(10000);
        if (options.cooldownTick)
            timing.cooldownTick = *options.cooldownTick;
        auto manual = std::make_unique<ManualClock>();
        clock = manual.get();
        Platform platform = fakePlatform(dir.path());
        if (!options.applicationDir.isEmpty())
            static_cast<TempSystemPaths *>(platform.paths.get())->setApplicationDir(options.applicationDir);
        ctx = std::make_unique<AppContext>(std::move(platform), timing, std::move(manual));
        ctx->logger().setConsoleSink([this](const QString &line) { logLines << line; });
        ctx->httpClient().setExtraCaFiles({server.caFilePath()});
        ctx->httpClient().setDefaultHost(server.hostPort());
        QCoro::waitFor(ctx->config().init());
        lang = std::make_unique<Lang>(ctx->prefs(), options.systemLocale);
        ctx->setLang(lang.get());
        root = std::make_unique<RootView>(*ctx);
        root->resize(400, 700);
        ctx->setUi(&root->uiPort());
    }
    ~SignInFixture()
    {
        root.reset();
        ctx->setUi(nullptr);
        ctx->setLang(nullptr);
        server.stop();
    }

    Navigator &nav() const { return root->navigator(); }
    MessageOverlay &overlay() const { return root->messageOverlay(); }
    PreferenceStore &prefs() const { return ctx->prefs(); }
    FakeUrlLauncher &urls() const { return static_cast<FakeUrlLauncher &>(*ctx->platform().urlLauncher); }

    // A plain page for `routeName` that notes the extra it was opened with.
    void recordRoute(const QString &routeName)
    {
        nav().registerScreen(routeName, [this, routeName](AppContext &, Navigator &, const QVariant &extra) -> QWidget * {
            reached.append({routeName, extra});
            auto *page = new QLabel(routeName);
            page->setObjectName(QStringLiteral("stub_") + routeName);
            return page;
        });
    }
    QStringList reachedRoutes() const
    {
        QStringList out;
        for (const auto &r : reached)
            out << r.first;
        return out;
    }

    // Starts on `route` (pushed over nothing) and lets its first frame pass.
    template<typename T>
    T *open(const QString &route, const QVariant &extra = {})
    {
        root->show();
        if (!QTest::qWaitForWindowExposed(root.get()))
            return nullptr;
        nav().start(QStringLiteral("/enter"));
        if (route != QStringLiteral("EnterScreen"))
            nav().push(route, extra);
        nav().finishTransition();
        settle();
        return qobject_cast<T *>(nav().currentWidget());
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

// Backend paths below "/proxy".
namespace paths {
inline const QString preLogin = QStringLiteral("/proxy/maxkey/maxkey/api/org_entrance/public/loginV3");
inline const QString checkTenant = QStringLiteral("/proxy/maxkey/maxkey/api/org_entrance/public/loginV3_check_tenant");
inline const QString checkMfa = QStringLiteral("/proxy/maxkey/maxkey/api/org_entrance/public/loginV3_check_mfa");
inline const QString confirmOrg = QStringLiteral("/proxy/maxkey/maxkey/api/org_entrance/public/loginV3_confirm_org");
inline const QString verifyMfa = QStringLiteral("/proxy/maxkey/maxkey/api/org_entrance/public/loginV3_verify_mfa");
inline const QString sendCode = QStringLiteral("/proxy/message/api/sms/out/app/sendMessage");
inline const QString profile = QStringLiteral("/proxy/vostra/api/vpn-users/serverInfo");
} // namespace paths

} // namespace corvanet::test

#pragma once

// For the sign-in screen tests: an application context on a manual clock whose
// backend client talks to a TestHttpsServer, the language, and a root view
// (navigator, message overlay, UiPort), all below one temporary folder.
// Screens under test are registered by the test; routes it only wants to see
// reached are registered with recordRoute(), which notes their extras.

#include "support/BackendScreenFixture.h"
#include "support/TestJwt.h"

#include <QPair>
#include <QVariant>

#include <optional>

namespace corvanet::test {

struct SignInFixture : BackendScreenFixture {
    struct Options {
        QString systemLocale = QStringLiteral("zh_CN");
        // Folder the tunnel core is looked up below ("" keeps the default).
        QString applicationDir;
        // The cooldown tick when a test reads the countdown's texts (fast otherwise).
        std::optional<std::chrono::milliseconds> cooldownTick;
        // The circular reveal, when a test looks at its frames (fast otherwise).
        std::optional<std::chrono::milliseconds> revealTransition;
    };

    ManualClock *clock = nullptr;
    // Extras of the routes registered with recordRoute(), in push order.
    QList<QPair<QString, QVariant>> reached;

    SignInFixture() : SignInFixture(Options{}) {}
    explicit SignInFixture(Options options)
    {
        Timing timing = Timing::fast();
        // Roomy, so a busy machine does not turn an exchange into a time-out.
        timing.backendTimeout = std::chrono::milliseconds(15000);
        // Messages stay up long enough to be read by the test.
        timing.toast = std::chrono::milliseconds(10000);
        if (options.cooldownTick)
            timing.cooldownTick = *options.cooldownTick;
        if (options.revealTransition)
            timing.revealTransition = *options.revealTransition;
        auto manual = std::make_unique<ManualClock>();
        clock = manual.get();
        Platform platform = fakePlatform(dir.path());
        if (!options.applicationDir.isEmpty())
            static_cast<TempSystemPaths *>(platform.paths.get())->setApplicationDir(options.applicationDir);
        build(std::move(platform), timing, std::move(manual), options.systemLocale);
    }
    // Screens note their routes into `reached`.
    ~SignInFixture() { teardown(); }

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
        if (!openRoute(route, extra))
            return nullptr;
        return qobject_cast<T *>(nav().currentWidget());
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

#pragma once

// For ui tests that link the shell: a context, the language and a root view
// (navigator, message overlay, UiPort), all below one temporary folder.

#include "app/AppContext.h"
#include "core/logging/AppLogger.h"
#include "core/storage/PreferenceStore.h"
#include "core/util/Timing.h"
#include "core/util/UiPort.h"
#include "support/TestEnv.h"
#include "ui/l10n/Lang.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/RootView.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <memory>

namespace corvanet::test {

// Register the screens under test on nav(), then nav().start(location).
// Page transitions only animate while the root view is shown (show()).
struct ShellFixture {
    QTemporaryDir dir;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<Lang> lang;
    std::unique_ptr<RootView> root;
    // Lines the application log received.
    QStringList logLines;

    // `adjust` may replace fakes of the platform before the context takes it.
    explicit ShellFixture(const QString &systemLocale = QStringLiteral("zh_CN"), Timing timing = Timing::fast(),
                          const std::function<void(Platform &)> &adjust = {})
    {
        Platform platform = fakePlatform(dir.path());
        if (adjust)
            adjust(platform);
        ctx = std::make_unique<AppContext>(std::move(platform), timing, nullptr);
        ctx->logger().setConsoleSink([this](const QString &line) { logLines << line; });
        ctx->prefs().open();
        lang = std::make_unique<Lang>(ctx->prefs(), systemLocale);
        ctx->setLang(lang.get());
        root = std::make_unique<RootView>(*ctx);
        root->resize(400, 700);
        ctx->setUi(&root->uiPort());
    }
    ~ShellFixture()
    {
        root.reset();
        ctx->setUi(nullptr);
        ctx->setLang(nullptr);
    }

    Navigator &nav() const { return root->navigator(); }
    bool show()
    {
        root->show();
        return QTest::qWaitForWindowExposed(root.get());
    }
    // Deletes what was scheduled for deletion (popped pages, closed layers).
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

} // namespace corvanet::test

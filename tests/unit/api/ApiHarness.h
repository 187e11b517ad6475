#pragma once

// A backend client wired the way AppContext wires it, against a
// TestHttpsServer, with every file in a temporary folder.

#include "core/api/Api.h"
#include "core/api/HttpClient.h"
#include "core/logging/AppLogger.h"
#include "core/settings/CustomSet.h"
#include "core/storage/Config.h"
#include "core/storage/PreferenceStore.h"
#include "core/storage/UserInfo.h"
#include "core/util/Clock.h"
#include "core/util/Timing.h"
#include "support/FakeUiPort.h"
#include "support/TestEnv.h"
#include "support/TestJwt.h"
#include "support/TestHttpsServer.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>

namespace corvanet::test {

// Intervals shrunk for tests, but the backend time-out kept roomy so a busy
// machine does not turn an ordinary exchange into a time-out.
inline Timing roomyTiming()
{
    Timing t = Timing::fast();
    t.backendTimeout = std::chrono::milliseconds(15000);
    return t;
}

struct ApiHarness {
    explicit ApiHarness(const TestHttpsServer &server, Timing t = roomyTiming())
        : timing(t), platform(fakePlatform(dir.path())), logger(*platform.paths),
          prefs(QDir(dir.path()).filePath(QStringLiteral("AppData/preferences.json"))),
          config(prefs, *platform.deviceInfo, *platform.dataProtection, *platform.paths, clock, logger),
          customSet(prefs, *platform.paths),
          client(config, customSet, logger, timing, [this]() -> UiPort * { return uiAttached ? &ui : nullptr; }),
          userInfo(config), api(client, config)
    {
        logger.setConsoleSink([this](const QString &line) { logLines << line; });
        QCoro::waitFor(config.init());
        client.setExtraCaFiles({server.caFilePath()});
        client.setDefaultHost(server.hostPort());
        api.attachHolders(userInfo);
    }

    // Log records written by the request pipeline (the console copy).
    QStringList httpRecords() const
    {
        QStringList out;
        for (const QString &line : logLines)
            if (line.contains(QStringLiteral("description：")) || line.contains(QStringLiteral("httpLogErr:")))
                out << line;
        return out;
    }

    // Stores a token pair with `lifetimeSeconds` left, as a sign-in does.
    void signIn(qint64 lifetimeSeconds = 3600, const QString &refresh = QStringLiteral("refresh-1"))
    {
        config.setToken(makeJwt(clock.nowSeconds() + lifetimeSeconds), refresh);
    }

    QTemporaryDir dir;
    Timing timing;
    Platform platform;
    ManualClock clock;
    AppLogger logger;
    PreferenceStore prefs;
    Config config;
    CustomSet customSet;
    FakeUiPort ui;
    bool uiAttached = true;
    HttpClient client;
    UserInfo userInfo;
    Api api;
    QStringList logLines;
};

} // namespace corvanet::test

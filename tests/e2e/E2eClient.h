#pragma once

// The whole client in-process (the same Application as main) on folders of its
// own, against a corvanet-devserver child process and the stand-in core.

#include "app/Application.h"
#include "core/settings/CustomSet.h"
#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"
#include "core/tunnel/VpnHandler.h"
#include "core/tunnel/VpnTypes.h"
#include "core/util/Json.h"
#include "support/DevServer.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/RootView.h"
#include "ui/shell/Screen.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace corvanet::test {

class E2eClient {
public:
    // `dir` holds every file of this client; reusing it is a restart.
    E2eClient(const QString &dir, DevServer &server, const QString &shotsName)
        : m_dir(dir), m_server(server), m_shotsDir(QStringLiteral(CORVANET_TEST_BINARY_DIR "/e2e-shots/") + shotsName)
    {
        QDir().mkpath(m_shotsDir);
    }
    ~E2eClient() { stop(); }

    // Seeds preferences (language, API host of this devserver) before the first start.
    void seedPreferences(const Json &extra = Json::object())
    {
        Json prefs = Json::object();
        prefs[ss(PrefKey::SPKey_LOCALE)] = "zh";
        prefs[ss(PrefKey::SPKey_CUSTOMAPIBASEURL)] = ss(m_server.apiHost());
        for (auto it = extra.begin(); it != extra.end(); ++it)
            prefs[it.key()] = it.value();
        writeFile(m_dir + QStringLiteral("/AppData/preferences.json"), QByteArray::fromStdString(prefs.dump()));
    }

    void start(Timing timing = {})
    {
        ApplicationOptions options;
        options.platform = fakePlatform(m_dir);
        static_cast<TempSystemPaths *>(options.platform.paths.get())
            ->setApplicationDir(QStringLiteral(CORVANET_TEST_BINARY_DIR "/bin"));
        options.timing = timing;
        options.extraCaFiles << m_server.caFile();
        m_app = std::make_unique<Application>(std::move(options));
        m_app->start();
        QVERIFY(QTest::qWaitFor([this] { return m_app->rootView() != nullptr; }, 10000));
    }

    void stop()
    {
        if (m_app) {
            m_app->context().prefs().flush();
            m_app.reset();
        }
    }

    Application &app() { return *m_app; }
    AppContext &ctx() { return m_app->context(); }
    Navigator &nav() { return m_app->rootView()->navigator(); }
    QString route() { return nav().currentRouteName(); }

    // Waits for the route and lets its transition end.
    bool waitRoute(const QString &name, int timeoutMs = 20000)
    {
        const bool ok = QTest::qWaitFor([&] { return route() == name; }, timeoutMs);
        nav().finishTransition();
        QTest::qWait(50);
        return ok;
    }

    // A widget of the current screen (or an overlay above it) by object name.
    template<typename T = QWidget>
    T *find(const QString &name)
    {
        if (Screen *screen = nav().currentScreen()) {
            const auto all = screen->findChildren<T *>(name);
            for (T *w : all)
                if (w->isVisible())
                    return w;
            if (!all.isEmpty())
                return all.first();
        }
        const auto overlays = nav().overlayHost()->findChildren<T *>(name);
        for (T *w : overlays)
            if (w->isVisible())
                return w;
        return overlays.isEmpty() ? nullptr : overlays.first();
    }

    template<typename T = QWidget>
    T *waitFor(const QString &name, int timeoutMs = 15000)
    {
        T *w = nullptr;
        QTest::qWaitFor([&] { return (w = find<T>(name)) != nullptr && w->isVisible(); }, timeoutMs);
        return w;
    }

    bool click(const QString &name)
    {
        QWidget *w = waitFor(name);
        if (!w)
            return false;
        if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            if (!QTest::qWaitFor([button] { return button->isEnabled(); }, 15000))
                return false;
            button->click();
        } else {
            QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        }
        QTest::qWait(30);
        return true;
    }

    bool type(const QString &name, const QString &text)
    {
        auto *edit = waitFor<QLineEdit>(name);
        if (!edit)
            return false;
        edit->setFocus();
        edit->clear();
        QTest::keyClicks(edit, text);
        return edit->text() == text;
    }

    QString text(const QString &name)
    {
        QWidget *w = find(name);
        if (auto *label = qobject_cast<QLabel *>(w))
            return label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            return button->text();
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            return edit->text();
        if (auto *plain = qobject_cast<QPlainTextEdit *>(w))
            return plain->toPlainText();
        return {};
    }

    bool waitText(const QString &name, const QString &contains, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return text(name).contains(contains); }, timeoutMs);
    }

    bool waitDisconnected(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return ctx().vpnHandler().getVpnStatus() == VpnStatus::disconnected; }, timeoutMs);
    }

    // PNG of the whole window under <build>/e2e-shots/<test>/.
    void shot(const QString &name)
    {
        nav().finishTransition();
        QTest::qWait(30);
        m_app->window().grab().save(QStringLiteral("%1/%2-%3.png").arg(m_shotsDir).arg(++m_shots, 2, 10, QLatin1Char('0')).arg(name));
    }

    // Password sign-in of an account with one company, ending on the connect screen.
    bool signInWithPassword(const QString &account, const QString &password)
    {
        if (!waitRoute(QStringLiteral("EnterScreen")) || !click(QStringLiteral("enterStartButton")))
            return false;
        if (!waitRoute(QStringLiteral("QuickScreen")))
            return false;
        shot(QStringLiteral("quick"));
        if (!type(QStringLiteral("quickAccount"), account) || !type(QStringLiteral("quickPassword"), password))
            return false;
        if (!click(QStringLiteral("quickLogin")) || !waitRoute(QStringLiteral("SelectOrgScreen")))
            return false;
        shot(QStringLiteral("select-org"));
        if (!click(QStringLiteral("selectOrgRow0")) || !click(QStringLiteral("selectOrgNext")))
            return false;
        return waitRoute(QStringLiteral("ConnectScreen"));
    }

private:
    QString m_dir;
    DevServer &m_server;
    QString m_shotsDir;
    int m_shots = 0;
    std::unique_ptr<Application> m_app;
};

} // namespace corvanet::test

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
#include "ui/shell/MessageOverlay.h"
#include "ui/shell/ModalLayer.h"
#include "ui/shell/MyLayoutBuilder.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/RootView.h"
#include "ui/shell/Screen.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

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

    static QString binDir() { return QStringLiteral(CORVANET_TEST_BINARY_DIR "/bin"); }
    // The folder the client loads its core from (libcore/bin/ below it).
    void setApplicationDir(const QString &dir) { m_applicationDir = dir; }

    // `adjust` may replace platform services before the application is built.
    void start(Timing timing = {}, const std::function<void(ApplicationOptions &)> &adjust = {})
    {
        ApplicationOptions options;
        options.platform = fakePlatform(m_dir);
        static_cast<TempSystemPaths *>(options.platform.paths.get())->setApplicationDir(m_applicationDir);
        options.timing = timing;
        options.extraCaFiles << m_server.caFile();
        if (adjust)
            adjust(options);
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
    // The current screen's widget trees: its own, and content a scaling
    // layout shows through a graphics view (no longer its child then).
    QList<QWidget *> screenTrees()
    {
        QList<QWidget *> trees;
        if (Screen *screen = nav().currentScreen()) {
            trees << screen;
            for (MyLayoutBuilder *builder : screen->findChildren<MyLayoutBuilder *>())
                if (builder->child() && !screen->isAncestorOf(builder->child()))
                    trees << builder->child();
        }
        return trees;
    }

    template<typename T = QWidget>
    T *find(const QString &name)
    {
        QList<T *> all;
        for (QWidget *tree : screenTrees())
            all += tree->findChildren<T *>(name);
        for (T *w : all)
            if (w->isVisible())
                return w;
        if (!all.isEmpty())
            return all.first();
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
        const bool shown = QTest::qWaitFor([&] { return (w = find<T>(name)) != nullptr && w->isVisible(); }, timeoutMs);
        return shown ? w : nullptr;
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

    // Until the message overlay (a toast, the request spinner) has gone.
    bool waitMessageGone(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([this] { return !m_app->rootView()->messageOverlay().isShowing(); }, timeoutMs);
    }

    bool waitDisconnected(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return ctx().vpnHandler().getVpnStatus() == VpnStatus::disconnected; }, timeoutMs);
    }

    // PNG of the whole window under <build>/e2e-shots/<test>/.
    void shot(const QString &name)
    {
        nav().finishTransition();
        // Slides and fades of the layer on top end first (endless ones, like spinners, run on);
        // a picture taken mid-slide after the wait is still worth keeping.
        (void)QTest::qWaitFor(
            [this] {
                QWidget *top = topLayer();
                if (!top)
                    return true;
                for (QAbstractAnimation *a : top->findChildren<QAbstractAnimation *>())
                    if (a->state() == QAbstractAnimation::Running && a->loopCount() != -1)
                        return false;
                return true;
            },
            3000);
        QTest::qWait(30);
        m_app->window().grab().save(QStringLiteral("%1/%2-%3.png").arg(m_shotsDir).arg(++m_shots, 2, 10, QLatin1Char('0')).arg(name));
    }

    // What sits on top: the last open modal layer, else the current screen.
    QWidget *topLayer()
    {
        const QList<ModalLayer *> layers = ModalLayer::openOn(nav().overlayHost());
        if (!layers.isEmpty())
            return layers.last();
        return nav().currentScreen();
    }

    // Texts on the top layer that do not fit their widget, text widgets that
    // cover one another, and a screen shrunk to fit, as readable lines (empty
    // when the layout is sound).
    QStringList layoutProblems()
    {
        QWidget *top = topLayer();
        struct Item {
            QWidget *widget;
            QRect area;
            QString text;
        };
        QList<Item> items;
        QStringList problems;
        const auto describe = [](QWidget *w, const QString &text) {
            return QStringLiteral("%1 \"%2\" (%3x%4)")
                .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName(),
                     text.left(40))
                .arg(w->width())
                .arg(w->height());
        };
        if (!top)
            return {QStringLiteral("no screen")};
        // At the window's own size every design fits without being shrunk.
        if (Screen *screen = nav().currentScreen())
            for (MyLayoutBuilder *builder : screen->findChildren<MyLayoutBuilder *>())
                if (builder->scaleFactor() < 1.0)
                    problems << QStringLiteral("scaled down to %1: content %2x%3")
                                    .arg(builder->scaleFactor(), 0, 'f', 2)
                                    .arg(builder->contentSize().width())
                                    .arg(builder->contentSize().height());
        QList<QWidget *> widgets;
        for (QWidget *tree : top == nav().currentScreen() ? screenTrees() : QList<QWidget *>{top})
            widgets += tree->findChildren<QWidget *>();
        for (QWidget *w : widgets) {
            const QRegion visible = w->visibleRegion();
            if (!w->isVisible() || visible.isEmpty())
                continue;
            QString text;
            if (auto *label = qobject_cast<QLabel *>(w)) {
                if (label->text().isEmpty() || !label->pixmap().isNull())
                    continue;
                text = label->text();
                const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height() + 1
                                                    : label->sizeHint().width() <= label->width() + 1;
                if (!fits)
                    problems << QStringLiteral("clipped: ") + describe(w, text);
            } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
                text = button->text();
                if (text.isEmpty())
                    continue;
                const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
                const QFontMetrics metrics = button->fontMetrics();
                bool fits = metrics.horizontalAdvance(text) + icon <= button->contentsRect().width();
                // Buttons of our own paint their text wrapped.
                if (!fits && !qobject_cast<QPushButton *>(w) && !qobject_cast<QToolButton *>(w)) {
                    const QRect needed = metrics.boundingRect(button->contentsRect().adjusted(0, 0, -icon, 0),
                                                              Qt::AlignCenter | Qt::TextWordWrap, text);
                    fits = needed.width() <= button->contentsRect().width() - icon
                        && needed.height() <= button->contentsRect().height();
                }
                if (!fits)
                    problems << QStringLiteral("clipped: ") + describe(w, text);
            } else {
                continue;
            }
            const QRect seen = visible.boundingRect();
            items.push_back({w, QRect(w->mapTo(w->window(), seen.topLeft()), seen.size()), text});
        }
        for (int i = 0; i < items.size(); ++i)
            for (int j = i + 1; j < items.size(); ++j) {
                const Item &a = items[i];
                const Item &b = items[j];
                if (a.widget->window() != b.widget->window() || a.widget->isAncestorOf(b.widget)
                    || b.widget->isAncestorOf(a.widget))
                    continue;
                const QRect both = a.area.intersected(b.area);
                if (both.width() > 2 && both.height() > 2)
                    problems << QStringLiteral("overlap: ") + describe(a.widget, a.text) + QStringLiteral(" / ")
                                    + describe(b.widget, b.text);
            }
        return problems;
    }

    // A picture of the screen; its layout problems are kept for layoutReport().
    void shotChecked(const QString &name)
    {
        shot(name);
        for (const QString &problem : layoutProblems())
            m_layoutProblems << name + QStringLiteral(": ") + problem;
    }
    // Every layout problem seen by shotChecked(), one per line.
    QString layoutReport() const { return m_layoutProblems.join(QLatin1Char('\n')); }

    // From the entry screen: the password tab filled in and sent.
    bool submitPassword(const QString &account, const QString &password, const QString &quickShot = {})
    {
        if (!waitRoute(QStringLiteral("EnterScreen")) || !click(QStringLiteral("enterStartButton"))
            || !waitRoute(QStringLiteral("QuickScreen")))
            return false;
        if (!quickShot.isEmpty())
            shot(quickShot);
        return type(QStringLiteral("quickAccount"), account) && type(QStringLiteral("quickPassword"), password)
            && click(QStringLiteral("quickLogin"));
    }

    // On the organization screen: the first one, confirmed.
    bool chooseFirstOrganization()
    {
        return click(QStringLiteral("selectOrgRow0")) && click(QStringLiteral("selectOrgNext"));
    }

    // Password sign-in of an account with one company, ending on the connect screen.
    bool signInWithPassword(const QString &account, const QString &password)
    {
        if (!submitPassword(account, password, QStringLiteral("quick")) || !waitRoute(QStringLiteral("SelectOrgScreen")))
            return false;
        shot(QStringLiteral("select-org"));
        return chooseFirstOrganization() && waitRoute(QStringLiteral("ConnectScreen"));
    }

private:
    QString m_dir;
    QString m_applicationDir = binDir();
    DevServer &m_server;
    QString m_shotsDir;
    int m_shots = 0;
    QStringList m_layoutProblems;
    std::unique_ptr<Application> m_app;
};

// One devserver for all the tests of a class; a class that needs its own
// options passes them to the constructor.
class DevServerTest : public QObject {
    Q_OBJECT

public:
    explicit DevServerTest(QStringList options = {}) : m_options(std::move(options)) {}

protected:
    std::unique_ptr<DevServer> server;

private slots:
    void initTestCase()
    {
        if (!DevServer::available())
            QSKIP("the devkit is not built");
        server = std::make_unique<DevServer>();
        QVERIFY2(server->start(QStringLiteral(CORVANET_DEVSERVER_SEED), m_options), qPrintable(server->output()));
    }

    void cleanupTestCase()
    {
        if (server)
            server->stop();
    }

private:
    QStringList m_options;
};

} // namespace corvanet::test

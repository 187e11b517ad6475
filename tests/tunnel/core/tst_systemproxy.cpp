// The desktop's proxy setting through GSettings, on GLib's in-memory
// settings store so that no test ever changes the real desktop.

#include "SystemProxy.h"
#include "support/TestMain.h"

#include <QtTest>

#include <cstdlib>

using namespace tunnel::core;

namespace {

// Checks that the system proxy object writes the tunnel's address into the desktop setting and
// later puts the user's own values back. Before each case init() stores userChoice(); the case
// then calls apply() and restore() and reads the store again to see what really changed. Both
// calls answer with a line of text for the log, and restore() answers with an empty one when it
// has nothing to undo.
constexpr const char *kSchema = "org.gnome.system.proxy";

// Differs from what apply() writes in mode, hosts and ports, so a value that was not restored
// shows up in the comparison. The empty host with port 0 checks that unset values come back too.
DesktopProxyValues userChoice()
{
    return {"auto", "old.example", 3128, "old-tls.example", 3129, "", 0};
}

} // namespace

class SystemProxyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Before GLib picks its settings store for this process.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        // A skip in initTestCase() skips the whole class, so the cases below can count on the
        // schema being there.
        if (!readDesktopProxy(kSchema))
            QSKIP("the GSettings schema org.gnome.system.proxy is not installed (gsettings-desktop-schemas)");
    }

    void init() { QVERIFY(writeDesktopProxy(kSchema, userChoice())); }

    void appliedAndRestored()
    {
        auto proxy = makeDesktopSystemProxy(kSchema);
        const std::string set = proxy->apply("127.0.0.1", 10809);
        QCOMPARE(QString::fromStdString(set), QString("system proxy set to 127.0.0.1:10809 (org.gnome.system.proxy)"));
        const auto during = readDesktopProxy(kSchema);
        QVERIFY(during);
        QCOMPARE(QString::fromStdString(during->mode), QString("manual"));
        // The one local port has to serve HTTP, HTTPS and SOCKS alike.
        for (const auto &[host, port] : {std::pair(during->httpHost, during->httpPort),
                                         std::pair(during->httpsHost, during->httpsPort),
                                         std::pair(during->socksHost, during->socksPort)}) {
            QCOMPARE(QString::fromStdString(host), QString("127.0.0.1"));
            QCOMPARE(port, 10809);
        }
        QVERIFY(QString::fromStdString(proxy->restore()).startsWith("system proxy restored"));
        QVERIFY(readDesktopProxy(kSchema) == userChoice());
        // Restoring twice changes nothing and says nothing.
        QVERIFY(proxy->restore().empty());
        QVERIFY(readDesktopProxy(kSchema) == userChoice());
    }

    void userChangeWhileConnectedIsKept()
    {
        auto proxy = makeDesktopSystemProxy(kSchema);
        proxy->apply("127.0.0.1", 10809);
        DesktopProxyValues changed = *readDesktopProxy(kSchema);
        // Hosts and ports still point at the tunnel here; a different mode alone must be enough
        // for restore() to keep its hands off.
        changed.mode = "none";
        QVERIFY(writeDesktopProxy(kSchema, changed));
        QCOMPARE(QString::fromStdString(proxy->restore()),
                 QString("system proxy left as it is: it was changed while the tunnel ran"));
        QVERIFY(readDesktopProxy(kSchema) == changed);
    }

    void schemaNotInstalled()
    {
        auto proxy = makeDesktopSystemProxy("org.corvanet.test.absent.proxy");
        const QString line = QString::fromStdString(proxy->apply("127.0.0.1", 10809));
        QVERIFY2(line.startsWith("system proxy not set: the desktop setting org.corvanet.test.absent.proxy is not "
                                 "installed"),
                 qPrintable(line));
        QVERIFY(line.contains("127.0.0.1:10809"));
        // Since apply() set nothing, there is nothing to restore, and the real schema's values
        // must be untouched as well.
        QVERIFY(proxy->restore().empty());
        QVERIFY(readDesktopProxy(kSchema) == userChoice());
    }
};

CORVANET_TEST_APPLESS_MAIN(SystemProxyTest)
#include "tst_systemproxy.moc"

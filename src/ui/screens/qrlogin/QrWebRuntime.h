#pragma once

// The web view of the messenger QR login, as seen by the screen. Qt WebEngine
// is heavy (a Chromium in four processes), so its implementation lives in a
// plugin (plugins/libcorvanet_qrweb.so) that is loaded when the screen first
// opens; the client itself never links it. This header is all that the
// screen and the plugin share.

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtPlugin>

#include <functional>

class QWidget;

namespace corvanet {

// What the page reports to the screen. Each hook may be empty. They are
// called on the GUI thread from inside the engine: keep them short and do not
// delete the view from inside one.
struct QrWebViewHooks {
    // Before every navigation of any frame, server-side redirects included;
    // false cancels it in the view.
    std::function<bool(const QUrl &url, bool mainFrame)> acceptNavigation;
    // A page of the main frame finished loading; ok is false when it failed or
    // was stopped (a cancelled navigation also ends here, with the old address).
    std::function<void(const QUrl &url, bool ok)> loadFinished;
    // A certificate the engine did not trust: true accepts it for this page.
    std::function<bool(const QList<QSslCertificate> &chain, const QString &host)> trustCertificate;
    // The user pressed a mouse button, touched or pressed a key in the page,
    // before the page itself sees it.
    std::function<void()> userGesture;
};

// One web view. It is owned by its widget: deleting widget() deletes the view.
class QrWebView {
public:
    virtual ~QrWebView() = default;
    virtual QWidget *widget() = 0;
    virtual void load(const QUrl &url) = 0;
    virtual void stop() = 0;
    // Runs a script in the main frame; `done` (optional) receives its result.
    virtual void runJavaScript(const QString &script, std::function<void(const QVariant &)> done = {}) = 0;
    virtual QUrl url() const = 0;
};

// The engine: one per process, alive until the process ends.
class QrWebRuntime {
public:
    virtual ~QrWebRuntime() = default;
    // The engine's version text.
    virtual QString version() const = 0;
    // Creates the browser environment (profile) whose data lives in
    // dataFolder, creating the folder when missing. Views for the same folder
    // share it.
    virtual void prepareEnvironment(const QString &dataFolder) = 0;
    // A view whose browser data (cookies, cache, storage) lives in dataFolder.
    virtual QrWebView *createView(const QString &dataFolder, QrWebViewHooks hooks, QWidget *parent) = 0;
};

} // namespace corvanet

#define CORVANET_QRWEB_RUNTIME_IID "dev.corvanet.QrWebRuntime/1"
Q_DECLARE_INTERFACE(corvanet::QrWebRuntime, CORVANET_QRWEB_RUNTIME_IID)

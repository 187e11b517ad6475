#pragma once

#include "ui/screens/qrlogin/QrWebRuntime.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

class QWebEngineProfile;

namespace corvanet {

// The page: every navigation asks the screen first.
class QrWebEnginePage final : public QWebEnginePage {
    Q_OBJECT
public:
    QrWebEnginePage(QWebEngineProfile *profile, QrWebViewHooks hooks, QObject *parent);
    // The user pressed a button or a key in the page.
    void noteUserGesture();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    // The page's own copy: the engine may call it while the view goes away.
    QrWebViewHooks m_hooks;
};

class QrWebEngineView final : public QWebEngineView, public QrWebView {
    Q_OBJECT
public:
    QrWebEngineView(QWebEngineProfile *profile, QrWebViewHooks hooks, QWidget *parent);

    QWidget *widget() override { return this; }
    void load(const QUrl &url) override;
    void stop() override;
    void runJavaScript(const QString &script, std::function<void(const QVariant &)> done) override;
    QUrl url() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QrWebEnginePage *m_page;
};

// The plugin's root object: Qt WebEngine behind the screen's interface.
class QrWebEngineRuntime final : public QObject, public QrWebRuntime {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CORVANET_QRWEB_RUNTIME_IID)
    Q_INTERFACES(corvanet::QrWebRuntime)
public:
    QString version() const override;
    void prepareEnvironment(const QString &dataFolder) override;
    QrWebView *createView(const QString &dataFolder, QrWebViewHooks hooks, QWidget *parent) override;

private:
    QWebEngineProfile *profileFor(const QString &dataFolder);

    // One profile per data folder: the engine allows one live profile per folder.
    QHash<QString, QPointer<QWebEngineProfile>> m_profiles;
};

} // namespace corvanet

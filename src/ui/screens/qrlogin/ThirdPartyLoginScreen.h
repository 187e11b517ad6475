#pragma once

#include "ui/screens/qrlogin/QrLoginFlow.h"
#include "ui/screens/qrlogin/QrWebLoader.h"
#include "ui/shell/GlobalLoading.h"
#include "ui/shell/Screen.h"

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QVariant>

class QLabel;
class QPushButton;
class QTimer;

namespace corvanet {

class QrWebView;

// Sign-in through a workplace messenger's QR login page in an embedded web
// view. Route "ThirdPartyLoginScreen" ("/thirdPartyLogin"); the argument is
// the channel type text ("WX_PROVIDER", "DINGTALK" or "FEISHU").
class ThirdPartyLoginScreen : public Screen {
    Q_OBJECT
public:
    // The web engine comes from the plugin beside the executable.
    ThirdPartyLoginScreen(AppContext &context, Navigator &navigator, const QVariant &extra);
    ThirdPartyLoginScreen(AppContext &context, Navigator &navigator, const QVariant &extra,
                          QrWebRuntimeSource runtimeSource);
    ~ThirdPartyLoginScreen() override;

    void retranslate() override;
    void onShown() override;
    void onGoingAway() override;
    QCoro::Task<bool> onWillPop() override;

    const QString &channelType() const { return m_channelType; }
    bool mayLeave() const { return m_mayLeave; }
    // 0: the web view is invisible, 1: fully shown.
    qreal pageOpacity() const { return m_pageOpacity; }
    const QString &qrAddress() const { return m_qrAddress; }
    const QString &redirectDomain() const { return m_redirectDomain; }
    const QString &receipt() const { return m_receipt; }
    bool isLoadingShown() const { return m_loading.isShown(); }
    // The web view once created (null before the key answer and without an engine).
    QrWebView *webView() const;
    // The text shown instead of the page ("" while there is none).
    QString messageText() const;
    QrLoginFlow &flow() { return m_flow; }

private:
    QCoro::Task<> open();
    QCoro::Task<> revealWeComPage();
    QCoro::Task<> handleRedirect(QUrl url);
    bool onNavigation(const QUrl &url, bool mainFrame);
    void onPageFinished(const QUrl &url, bool ok);
    void setQrAddress(const QString &address);
    void setPageOpacity(qreal opacity);
    void showMessage(const QString &zh, const QString &en);
    void pageLoadTimedOut();
    void leave();
    LoadingHooks loadingHooks();

    QrLoginFlow m_flow;
    QrWebRuntimeSource m_runtimeSource;
    QrWebRuntime *m_runtime = nullptr;
    QString m_dataFolder;
    QList<QSslCertificate> m_extraCas;
    GlobalLoading m_loading;

    QString m_channelType;
    bool m_mayLeave = false;
    qreal m_pageOpacity = 0;
    QString m_qrAddress;
    QString m_redirectDomain;
    QString m_receipt;
    // The WeCom page is still hidden behind the loading indicator.
    bool m_awaitingReveal = false;
    // A redirect's code is being exchanged, or the sign-in it began is still
    // ending (the profile step): further redirects are ignored.
    bool m_exchanging = false;
    ExternalLaunchGate m_launchGate;

    QWidget *m_body;
    QWidget *m_cover;
    QWidget *m_messagePanel;
    QLabel *m_message;
    QPushButton *m_messageBack;
    QString m_messageZh;
    QString m_messageEn;
    QPointer<QWidget> m_viewWidget;
    QrWebView *m_view = nullptr;
    QTimer *m_pageLoadLimit;
};

} // namespace corvanet

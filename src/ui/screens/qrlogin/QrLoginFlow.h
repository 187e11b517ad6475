#pragma once

#include "core/util/Json.h"
#include "ui/screens/quick/LoadingHooks.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace corvanet {

class Api;
class AppLogger;
class Config;
class HttpClient;
class OrganizeList;
class SystemPaths;
class UiPort;
class UserInfo;
struct HttpResponse;

// The messenger's login page as the backend names it.
struct QrLoginKey {
    QString qrContent;      // address of the messenger's QR login page
    QString redirectDomain; // where that page leads after a successful scan
    QString receipt;        // sent back with the authorization code
};

// Which of the addresses that the web view does not open itself go to the
// desktop. Each click or key press of the user in the page lets one through:
// right after it, one of the main frame with any scheme (the user's own
// choice, such as a link they clicked); later, or from a sub-frame, only one
// with a messenger's own scheme (the messenger's page opening its app after a
// step of its own). Without a gesture nothing goes, so the page's scripts
// cannot start the desktop's handlers by themselves, nor over and over.
class ExternalLaunchGate {
public:
    explicit ExternalLaunchGate(std::chrono::milliseconds window) : m_window(window) {}
    void noteGesture() { m_sinceGesture.start(); }
    // Whether `url` goes to the desktop; a yes spends the gesture.
    bool admit(const QUrl &url, bool mainFrame);

private:
    std::chrono::milliseconds m_window;
    // Invalid while no gesture is left to spend.
    QElapsedTimer m_sinceGesture;
};

// The messenger QR login without widgets: the key request, the rules the web
// view follows (which addresses stay in it, which one is the redirect, when
// the WeCom page is rearranged), and the code exchange that ends the sign-in.
class QrLoginFlow {
public:
    enum class Exchange { noResponse, signedIn, refused };

    static inline const QString kWeCom = QStringLiteral("WX_PROVIDER");

    QrLoginFlow(Api &api, Config &config, UserInfo &userInfo, OrganizeList &organizeList, UiPort &ui,
                AppLogger &logger);

    // Every channel but WeCom shows its page as soon as the key answer is in;
    // the WeCom page stays hidden until the page script has run.
    static bool revealsAtOnce(const QString &channelType) { return channelType != kWeCom; }
    // The web view's own data folder: "CorvanetData/webview" inside the profile
    // folder (USERPROFILE), else inside the per-user application data folder.
    static QString webDataFolder(const SystemPaths &paths);
    // Addresses the web view may open itself: no scheme, http, https, about,
    // data and file. Anything else may go to the system (ExternalLaunchGate).
    static bool staysInView(const QUrl &url);
    // The messengers' own schemes, which open their desktop apps: wxwork and
    // wxworklocal (WeCom), dingtalk (DingTalk), feishu and lark (Feishu).
    static bool isMessengerScheme(const QUrl &url);
    // The page's redirect after a scan: the host contains the redirect domain.
    static bool isRedirect(const QUrl &url, const QString &redirectDomain);
    // A loaded page is on the QR page's host (the QR address contains its host).
    static bool isQrPageHost(const QString &qrAddress, const QUrl &loaded);
    // The "code" query parameter ("" when missing).
    static QString codeOf(const QUrl &url);
    // The code exchange body, all texts, in the backend's order.
    static Json exchangeBody(const QString &code, const QString &receipt, const Config &config);
    // The message of a refused exchange.
    static QString refusalText(const UiPort &ui, const HttpResponse &response);
    // "未找到相关配置" / "No relevant configuration found".
    static QString noConfigText(const UiPort &ui);
    // The script that rearranges the WeCom login page.
    static QString weComScript();

    // The CA certificates the backend client trusts beyond the system's.
    static QList<QSslCertificate> extraCaCertificates(HttpClient &client);
    // Whether a chain that the web engine did not trust is trusted by one of
    // `extraCas` for `host`: the chain must verify completely (signatures,
    // dates, host name) with one of them as its root.
    static bool trustsChain(const QList<QSslCertificate> &chain, const QString &host,
                            const QList<QSslCertificate> &extraCas);

    // Writes a line to the console (tests replace it).
    std::function<void(const QString &)> console;

    // Asks for the messenger's login page of the organization; nothing when no
    // response arrived or the backend refused (the caller shows the message).
    QCoro::Task<std::optional<QrLoginKey>> requestKey(QString orgId);
    // Exchanges the redirect's code behind the loading indicator. Signed in:
    // the tokens are stored and the sign-in ends with fetchInfo, which this
    // waits for (it hides the indicator and opens the connect screen, or
    // reports why not). Refused: the indicator is hidden and the refusal
    // shown. No response: the indicator is hidden (the request pipeline has
    // reported the failure).
    QCoro::Task<Exchange> exchange(QString code, QString receipt, LoadingHooks loading);

private:
    Api &m_api;
    Config &m_config;
    UserInfo &m_userInfo;
    OrganizeList &m_organizeList;
    UiPort &m_ui;
    AppLogger &m_logger;
};

} // namespace corvanet

/*
 * Runs the messenger QR sign-in without widgets, from the login page's address to the stored
 * tokens. requestKey supplies the page address, the redirect domain and the receipt; isRedirect
 * tests addresses against that domain, codeOf takes the code out of one, and exchange sends code
 * and receipt together. Beside this path stand static rules for the web view, on addresses and
 * certificates, which depend on their arguments and not on a flow object. ExternalLaunchGate is
 * the stateful rule: it remembers a user gesture until an admitted address spends it.
 */
#include "ui/screens/qrlogin/QrLoginFlow.h"

#include "core/api/Api.h"
#include "core/api/HttpClient.h"
#include "core/api/HttpResponse.h"
#include "core/logging/AppLogger.h"
#include "core/signin/FetchInfo.h"
#include "core/signin/OrganizeList.h"
#include "core/signin/SignInTokens.h"
#include "core/storage/Config.h"
#include "core/storage/UserInfo.h"
#include "core/util/UiPort.h"
#include "platform/SystemPaths.h"

#include <QDir>
#include <QSslConfiguration>
#include <QSet>
#include <QSslError>
#include <QUrlQuery>

#include <cstdio>

namespace corvanet {

namespace {

// A text member of an answer; "" when absent or not a text.
QString textMember(const Json &object, const char *key)
{
    return stringMember(object, key).value_or(QString());
}

void writeConsole(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    // The length is passed explicitly, so the bytes go out as UTF-8 whatever they contain. The
    // flush below makes the line appear at once even when stdout is a buffered pipe.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

// Keeps references only, so the services must outlive the flow.
QrLoginFlow::QrLoginFlow(Api &api, Config &config, UserInfo &userInfo, OrganizeList &organizeList, UiPort &ui,
                         AppLogger &logger)
    : console(writeConsole), m_api(api), m_config(config), m_userInfo(userInfo), m_organizeList(organizeList),
      m_ui(ui), m_logger(logger)
{
}

QString QrLoginFlow::webDataFolder(const SystemPaths &paths)
{
    const QString base = paths.userProfileDir().value_or(paths.appDataDir());
    // cleanPath removes a doubled separator: a base of "C:/Users/x/" gives
    // "C:/Users/x/CorvanetData/webview".
    return QDir::cleanPath(base + QStringLiteral("/CorvanetData/webview"));
}

bool QrLoginFlow::staysInView(const QUrl &url)
{
    // The empty entry matches an address without a scheme. The lookup is exact, hence the
    // lower-casing below.
    static const QStringList kInView = {QString(),          QStringLiteral("http"), QStringLiteral("https"),
                                        QStringLiteral("about"), QStringLiteral("data"), QStringLiteral("file")};
    return kInView.contains(url.scheme().toLower());
}

bool QrLoginFlow::isMessengerScheme(const QUrl &url)
{
    static const QStringList kMessengers = {QStringLiteral("wxwork"), QStringLiteral("wxworklocal"),
                                            QStringLiteral("dingtalk"), QStringLiteral("feishu"),
                                            QStringLiteral("lark")};
    return kMessengers.contains(url.scheme().toLower());
}

bool ExternalLaunchGate::admit(const QUrl &url, bool mainFrame)
{
    // Must come first: the elapsed time of an invalid timer means nothing. It also refuses
    // messenger schemes when no gesture is left.
    if (!m_sinceGesture.isValid())
        return false;
    // With a window of 1000 ms, a main-frame "mailto:" address passes 400 ms after the click but
    // not at 1500 ms, while "wxwork:" passes at both times and from a sub-frame too.
    const bool userStarted = mainFrame && !m_sinceGesture.hasExpired(m_window.count());
    if (!userStarted && !QrLoginFlow::isMessengerScheme(url))
        return false;
    // Reached only for an admitted address. A refused one leaves the gesture in place, so a
    // messenger address that follows can still use it.
    m_sinceGesture.invalidate();
    return true;
}

bool QrLoginFlow::isRedirect(const QUrl &url, const QString &redirectDomain)
{
    return url.host().contains(redirectDomain);
}

bool QrLoginFlow::isQrPageHost(const QString &qrAddress, const QUrl &loaded)
{
    return qrAddress.contains(loaded.host());
}

QString QrLoginFlow::codeOf(const QUrl &url)
{
    // Full decoding turns "code=a%2Fb" into "a/b", so the exchange sends the plain code and not
    // its escaped form.
    return QUrlQuery(url).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
}

Json QrLoginFlow::exchangeBody(const QString &code, const QString &receipt, const Config &config)
{
    return Json{{"code", ss(code)},
                {"receipt", ss(receipt)},
                {"clientId", ss(config.clientId)},
                {"osType", ss(config.osType)},
                {"version", ss(Api::clientVersion())},
                {"osVersion", ss(config.osVersion)},
                {"model", ss(config.model)}};
}

QString QrLoginFlow::refusalText(const UiPort &ui, const HttpResponse &response)
{
    // An answer without a code counts as -1 and takes the default branch: the backend's own
    // message, or a generic text if that is empty.
    switch (response.code().value_or(-1)) {
    case 800301:
        return ui.tr2(QStringLiteral("组织不存在"), QStringLiteral("Organization does not exist"));
    case 800012:
        // The Chinese text of this refusal is English too.
        return ui.tr2(QStringLiteral("Login failed: User does not exist"), QStringLiteral("Login Failed"));
    default:
        break;
    }
    const QString msg = response.msg();
    return msg.isEmpty() ? ui.tr2(QStringLiteral("未知错误"), QStringLiteral("Unknown mistake")) : msg;
}

QString QrLoginFlow::noConfigText(const UiPort &ui)
{
    return ui.tr2(QStringLiteral("未找到相关配置"), QStringLiteral("No relevant configuration found"));
}

// The script is one self-invoking function that yields true. Its appended style rule also hides
// quick-login buttons the page adds later. The label of the quick-open element is set by six
// timers between 0.5 and 10 seconds, so an element that appears or is redrawn late still gets it.
QString QrLoginFlow::weComScript()
{
    // Every step tolerates a missing element: the page is not ours and changes.
    return QStringLiteral(R"JS((function () {
  function each(selector, fn) {
    Array.prototype.forEach.call(document.querySelectorAll(selector), fn);
  }
  document.documentElement.style.background = '#ffffff';
  if (document.body) document.body.style.background = '#ffffff';
  each('.wwLogin_panel', function (e) {
    e.style.width = '100%';
    e.style.border = 'none';
    e.style.boxShadow = 'none';
    e.style.position = 'fixed';
    e.style.top = '50%';
    e.style.left = '50%';
    e.style.margin = '0';
    e.style.transform = 'translate(-50%, -50%)';
  });
  each('.wwLogin_frame_footer', function (e) { e.style.display = 'none'; });
  each('.wwLogin_panel_header', function (e) { e.style.display = 'none'; });
  each('.wwLogin_qrcode_head h2', function (e) { e.textContent = '企业微信扫码登录'; });
  each('.wwLogin_qrcode_desc', function (e) { e.style.opacity = '0'; });
  var head = document.head || document.documentElement;
  var style = document.createElement('style');
  style.textContent = '.wwLogin_quick_btn { display: none !important; }';
  head.appendChild(style);
  var meta = document.createElement('meta');
  meta.name = 'viewport';
  meta.content = 'width=device-width, initial-scale=1';
  head.appendChild(meta);
  [500, 2000, 3000, 4000, 5000, 10000].forEach(function (ms) {
    setTimeout(function () {
      var e = document.querySelector('.wwLogin_quick_open_wecom');
      if (e) e.innerHTML = '快速登录';
    }, ms);
  });
  return true;
})();)JS");
}

QList<QSslCertificate> QrLoginFlow::extraCaCertificates(HttpClient &client)
{
    // The backend's authorities are the system's plus the extra CA files.
    QSet<QSslCertificate> known;
    // Both lists are needed, since an application can give the default configuration authorities
    // that differ from the system's.
    for (const QSslCertificate &cert : QSslConfiguration::defaultConfiguration().caCertificates())
        known.insert(cert);
    for (const QSslCertificate &cert : QSslConfiguration::systemCaCertificates())
        known.insert(cert);
    QList<QSslCertificate> extra;
    // Keeps the client's order and drops repeats. An empty result makes trustsChain refuse every
    // chain.
    for (const QSslCertificate &cert : client.sslConfiguration().caCertificates())
        if (!known.contains(cert) && !extra.contains(cert))
            extra.append(cert);
    return extra;
}

bool QrLoginFlow::trustsChain(const QList<QSslCertificate> &chain, const QString &host,
                              const QList<QSslCertificate> &extraCas)
{
    // The host must not be empty, because verify() checks the name only when it is given one.
    if (chain.isEmpty() || chain.first().isNull() || extraCas.isEmpty() || host.isEmpty())
        return false;
    // The server may leave its CA out of the chain it sends: offer ours as the
    // possible roots. A chain that then verifies with nothing but "self-signed
    // root not trusted", and that root one of ours, is trusted.
    QList<QSslCertificate> full = chain;
    for (const QSslCertificate &ca : extraCas)
        if (!full.contains(ca))
            full.append(ca);
    bool rootIsOurs = false;
    // For a chain of server and intermediate plus our root R, a single
    // SelfSignedCertificateInChain error naming R gives true. One more error, such as an expired
    // date, gives false.
    for (const QSslError &error : QSslCertificate::verify(full, host)) {
        if (error.error() != QSslError::SelfSignedCertificateInChain || !extraCas.contains(error.certificate()))
            return false;
        rootIsOurs = true;
    }
    // Still false when verify() reported nothing: such a chain did not need one of our roots, and
    // this function answers only for those.
    return rootIsOurs;
}

QCoro::Task<std::optional<QrLoginKey>> QrLoginFlow::requestKey(QString orgId)
{
    const auto response = co_await m_api.getQrLoginKey(orgId);
    // A response without a code also differs from 0 and counts as refused.
    if (!response || response->code() != 0)
        co_return std::nullopt;
    const Json &data = response->data();
    // Members missing from the answer become empty texts, so a returned key can still have empty
    // fields.
    co_return QrLoginKey{textMember(data, "qrContent"), textMember(data, "redirectDomain"),
                         textMember(data, "receipt")};
}

// The parameters are taken by value and the members are copied to local references before the
// first wait. Both then live in the coroutine's frame, and nothing after a co_await reads through
// `this`, which may be gone together with the screen.
QCoro::Task<QrLoginFlow::Exchange> QrLoginFlow::exchange(QString code, QString receipt, LoadingHooks loading)
{
    // Only services that outlive the screen are used after the wait.
    Api &api = m_api;
    Config &config = m_config;
    UserInfo &userInfo = m_userInfo;
    OrganizeList &organizeList = m_organizeList;
    UiPort &ui = m_ui;
    AppLogger &logger = m_logger;

    loading.showNow();
    const auto response = co_await api.qrLogin(exchangeBody(code, receipt, config));
    if (!response) {
        loading.hideNow();
        co_return Exchange::noResponse;
    }
    if (response->code() != 0) {
        // Each early exit hides the indicator itself, since only fetchInfo would do it otherwise.
        loading.hideNow();
        ui.showError(refusalText(ui, *response));
        co_return Exchange::refused;
    }
    const Json &data = response->data();
    // The tokens must be stored before fetchInfo runs. A token absent from the answer arrives here
    // as an empty text.
    if (!storeSignInTokens(config, logger, textMember(data, "accessToken"), textMember(data, "refreshToken"))) {
        // The indicator must not stay up over a sign-in that cannot go on.
        loading.hideNow();
        ui.showError(ui.tr2(QStringLiteral("未知错误"), QStringLiteral("Unknown mistake")));
        co_return Exchange::refused;
    }
    // The sign-in ends with the profile step; the screen waits for it too, so
    // that a redirect repeated meanwhile does not send the spent code again.
    co_await fetchInfo(ui, loading.hide, api, config, userInfo, organizeList);
    // The outcome of fetchInfo is not examined, so signedIn means that the tokens were stored and
    // the profile step has ended, not that this step succeeded.
    co_return Exchange::signedIn;
}

} // namespace corvanet

#include "core/api/HttpClient.h"

#include "core/api/HttpLog.h"
#include "core/api/SystemRoots.h"
#include "core/logging/AppLogger.h"
#include "core/settings/ApiHost.h"
#include "core/settings/CustomSet.h"
#include "core/storage/Config.h"
#include "core/util/Timing.h"
#include "core/util/UiPort.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <stdexcept>

#ifndef CORVANET_DEFAULT_API_HOST
#define CORVANET_DEFAULT_API_HOST ""
#endif

namespace corvanet {
namespace {

struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};

// State shared between one reply's watchers and the coroutine waiting for it;
// shared so that neither outlives what it touches.
struct ReplyWatch {
    bool connectTimedOut = false;
    bool oversized = false;
};

QByteArray queryText(const Json &value)
{
    if (value.is_string())
        return QByteArray::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString buildQuery(const Json &params)
{
    QByteArray query;
    for (const auto &[key, value] : params.items()) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(qs(key)) + '=' + QUrl::toPercentEncoding(QString::fromUtf8(queryText(value)));
    }
    return QString::fromLatin1(query);
}

// Whether the reply is an HTTP answer. Qt files many statuses (400, 407, 418,
// ...) under protocol or proxy errors, so the status itself decides: any
// status outside 200-299 is an answer; a 2xx whose transfer then broke is not.
bool isAnswer(int status, QNetworkReply::NetworkError err)
{
    if (status <= 0)
        return false;
    return err == QNetworkReply::NoError || status < 200 || status > 299;
}

void printConsole(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

struct HttpClient::Outcome {
    // Set for every complete HTTP answer, whatever its status.
    std::optional<HttpResponse> response;
    // Why there is no answer (transport failure, time-out, oversized body).
    QString error;
    // The sign-in session (Config::session) whose token went out with it.
    quint64 session = 0;
};

HttpClient::HttpClient(Config &config, CustomSet &customSet, AppLogger &logger, const Timing &timing, UiProvider ui,
                       QObject *parent)
    : QObject(parent), m_config(config), m_customSet(customSet), m_logger(logger), m_timing(timing),
      m_ui(std::move(ui)), m_defaultHost(QStringLiteral(CORVANET_DEFAULT_API_HOST)),
      m_systemRoots(std::make_shared<SystemRoots>()), m_network(std::make_unique<QNetworkAccessManager>())
{
    // Redirects are followed on the backend's own origin only: every request
    // carries the access token in "cookie", which must never reach another host.
    m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

HttpClient::~HttpClient()
{
    *m_alive = false;
    m_network.reset();
}

void HttpClient::close()
{
    if (!*m_alive)
        return;
    *m_alive = false;
    m_rootsGate->close();
    // Deleting a reply does not finish it: a request whose reply went with
    // the manager would wait for good, its coroutine and all it holds with
    // it. Aborting finishes each reply now, and its request resumes.
    QList<QPointer<QNetworkReply>> replies;
    for (QNetworkReply *reply : m_network->findChildren<QNetworkReply *>())
        replies << reply;
    for (const QPointer<QNetworkReply> &reply : std::as_const(replies))
        if (reply)
            reply->abort();
}

void HttpClient::setExtraCaFiles(const QStringList &files)
{
    m_extraCas.setFiles(files);
}

void HttpClient::setSystemRoots(std::shared_ptr<SystemRoots> roots)
{
    m_systemRoots = std::move(roots);
}

std::optional<QUrl> HttpClient::baseAddressFor(const QString &host)
{
    ApiHostParts parts;
    if (checkApiHost(host, &parts) != ApiHostProblem::none)
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(parts.host, QUrl::StrictMode);
    if (parts.port > 0)
        url.setPort(parts.port);
    url.setPath(QStringLiteral("/proxy"));
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString HttpClient::baseUrl()
{
    if (!m_baseUrl) {
        const QString host = m_customSet.apiBaseUrl.isEmpty() ? m_defaultHost : m_customSet.apiBaseUrl;
        const std::optional<QUrl> base = baseAddressFor(host);
        m_baseUrl = base ? base->toString() : QString();
        if (!base)
            m_refusedHost = host;
    }
    return *m_baseUrl;
}

QSslConfiguration HttpClient::sslConfiguration()
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> &extras = m_extraCas.certificates();
    if (!extras.isEmpty()) {
        // Adding authorities switches off Qt's on-demand loading of the system
        // roots, so they are listed explicitly next to the extras.
        conf.setCaCertificates(m_systemRoots->now() + extras);
    }
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return conf;
}

QCoro::Task<HttpClient::Outcome> HttpClient::send(QString method, QString path, RequestOptions options)
{
    const QString base = baseUrl();
    if (base.isEmpty()) {
        Outcome refused;
        refused.error = QStringLiteral("API host is not a host with an optional port: ") + m_refusedHost;
        m_logger.i(QStringLiteral("API地址无效，请求未发送: ") + m_refusedHost);
        co_return refused;
    }
    QUrl url(base + path);
    if (options.queryParameters && options.queryParameters->is_object() && !options.queryParameters->empty())
        url.setQuery(buildQuery(*options.queryParameters), QUrl::StrictMode);

    if (!m_extraCas.certificates().isEmpty() && !m_systemRoots->isRead()) {
        // Read off this thread: it parses the whole system store.
        const std::shared_ptr<bool> alive = m_alive;
        co_await m_rootsGate->wait(m_systemRoots);
        if (!*alive) {
            Outcome gone;
            gone.error = QStringLiteral("client closed");
            co_return gone;
        }
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(sslConfiguration());
    // Receive side: no byte for this long aborts the transfer.
    request.setTransferTimeout(int(m_timing.backendTimeout.count()));
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    const quint64 session = m_config.session();
    // Empty but not null: Qt drops a header whose value is a null array.
    request.setRawHeader("cookie", options.attachToken
                                       ? (QStringLiteral("access_token=") + m_config.accessToken).toUtf8()
                                       : QByteArray(""));
    request.setRawHeader("AuthApp", "nms_app");

    QByteArray payload;
    if (options.data) {
        payload = QByteArray::fromStdString(options.data->dump(-1, ' ', false, Json::error_handler_t::replace));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
    }

    QNetworkReply *reply = (method == QLatin1String("GET") && !options.data)
        ? m_network->get(request)
        : m_network->sendCustomRequest(request, method.toLatin1(), payload);
    std::unique_ptr<QNetworkReply, DeleteLater> owner(reply);
    auto watch = std::make_shared<ReplyWatch>();

    // Connect and send side: the transfer time-out above is not a connect
    // time-out, so a separate timer covers the time until the request is out.
    auto *connectTimer = new QTimer(reply);
    connectTimer->setSingleShot(true);
    QObject::connect(connectTimer, &QTimer::timeout, reply, [reply, watch] {
        watch->connectTimedOut = true;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    QObject::connect(reply, &QNetworkReply::requestSent, connectTimer, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, connectTimer, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, watch](qint64 received, qint64 total) {
        if (watch->oversized)
            return;
        if (received > kMaxBodyBytes || total > kMaxBodyBytes || reply->bytesAvailable() > kMaxBodyBytes) {
            watch->oversized = true;
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    });
    connectTimer->start(m_timing.backendTimeout);

    co_await reply;

    Outcome outcome;
    outcome.session = session;
    if (watch->oversized) {
        outcome.error = QStringLiteral("response body larger than %1 bytes").arg(kMaxBodyBytes);
        co_return outcome;
    }
    if (watch->connectTimedOut) {
        outcome.error = QStringLiteral("connect timeout");
        co_return outcome;
    }
    const QNetworkReply::NetworkError err = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || !isAnswer(status.toInt(), err)) {
        outcome.error = reply->errorString();
        co_return outcome;
    }
    // The body is all there; read(kMaxBodyBytes + 1) would reserve that much
    // for every answer, however small.
    if (reply->bytesAvailable() > kMaxBodyBytes) {
        outcome.error = QStringLiteral("response body larger than %1 bytes").arg(kMaxBodyBytes);
        co_return outcome;
    }
    const QByteArray raw = reply->readAll();
    HttpResponse response;
    response.status = status.toInt();
    for (const auto &pair : reply->rawHeaderPairs())
        response.headers.append({pair.first, pair.second});
    response.body = decodeResponseBody(raw);
    response.baseUrl = baseUrl();
    response.path = path;
    response.method = method;
    outcome.response = std::move(response);
    co_return outcome;
}

QCoro::Task<std::optional<HttpResponse>> HttpClient::request(QString description, QString method, QString path,
                                                             RequestOptions options)
{
    if (!*m_alive)
        co_return std::nullopt; // closed: nothing is sent any more
    // The screen side is taken once, before anything else.
    UiPort *ui = m_ui ? m_ui() : nullptr;
    const auto alive = m_alive;
    method = method.toUpper();
    auto dismissSpinner = [&] {
        if (options.loading && ui)
            ui->dismiss();
    };
    try {
        if (options.loading && ui)
            ui->showSpinner();
        if (options.attachToken && !m_config.refreshToken.isEmpty() && description != kRefreshLabel)
            m_config.updateToken();

        Outcome outcome = co_await send(method, path, options);
        if (!*alive)
            co_return std::nullopt;

        if (!outcome.response) {
            logHttp(m_logger, nullptr, description);
            if (options.showErrMsg && ui)
                ui->showError(ui->tr2(QStringLiteral("服务器繁忙"), QStringLiteral("Server Busy")));
            else
                dismissSpinner();
            co_return std::nullopt;
        }

        const HttpResponse &response = *outcome.response;
        if (response.status >= 200 && response.status <= 299) {
            dismissSpinner();
            logHttp(m_logger, &response, description);
            if (response.status == 200)
                co_return std::move(outcome.response);
            if (options.showErrMsg && ui)
                ui->showError(ui->tr2(QStringLiteral("未知错误"), QStringLiteral("Unknown mistake")));
            co_return std::nullopt;
        }

        logHttp(m_logger, &response, description);
        if (response.status == 401 && outcome.session != m_config.session()) {
            // It answers a sign-in that has ended (signed out, or signed in
            // anew meanwhile): the tokens of now are not its to clear.
            dismissSpinner();
        } else if (response.status == 401) {
            m_config.clearToken();
            if (ui) {
                ui->goTo(QStringLiteral("EnterScreen"));
                ui->showError(ui->tr2(QStringLiteral("登录失效"), QStringLiteral("Login invalid")));
            }
        } else if (options.showErrMsg && ui) {
            ui->showError(ui->tr2(QStringLiteral("未知错误"), QStringLiteral("Unknown mistake"))
                          + QStringLiteral("\nCode:") + QString::number(response.status));
        } else {
            dismissSpinner();
        }
        co_return std::nullopt;
    } catch (const std::exception &err) {
        printConsole(QStringLiteral("error:") + QString::fromUtf8(err.what()));
    }
    if (*alive)
        dismissSpinner();
    co_return std::nullopt;
}

} // namespace corvanet

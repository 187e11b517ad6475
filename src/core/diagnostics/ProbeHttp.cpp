/*
 * Performs one GET with its own network manager and reports the outcome as data. Two optional
 * timers guard the request, and both end it by aborting the reply, which finishes it and so
 * resumes the waiting coroutine. The result is then sorted into time-out, HTTP answer or transport
 * error.
 */
#include "core/diagnostics/ProbeHttp.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace corvanet {
namespace {

struct DeleteLater {
    void operator()(QObject *o) const
    {
        if (o)
            o->deleteLater();
    }
};

} // namespace

QCoro::Task<ProbeReply> probeGet(QUrl url, ProbeLimits limits, std::optional<QSslConfiguration> tls)
{
    ProbeReply out;
    if (!url.isValid() || url.host().isEmpty()) {
        out.error = QStringLiteral("invalid URL");
        co_return out;
    }

    QNetworkRequest request(url);
    if (tls)
        request.setSslConfiguration(*tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    // Both die later: a manager or reply deleted while its finished signal
    // is still being delivered would crash.
    std::unique_ptr<QNetworkAccessManager, DeleteLater> nam(new QNetworkAccessManager);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(nam->get(request));
    QNetworkReply *r = reply.get();

    bool timedOut = false;
    QTimer phase;
    phase.setSingleShot(true);
    QTimer overall;
    overall.setSingleShot(true);
    const auto expire = [&timedOut, r] {
        // The flag is set before abort() because aborting finishes the reply, and the code after
        // the wait needs the flag to tell a time-out from another failure.
        timedOut = true;
        r->abort();
    };
    QObject::connect(&phase, &QTimer::timeout, r, expire);
    QObject::connect(&overall, &QTimer::timeout, r, expire);
    if (limits.phase) {
        const milliseconds step = *limits.phase;
        const auto rearm = [&phase, step] { phase.start(step); };
        QObject::connect(r, &QNetworkReply::encrypted, &phase, rearm);
        QObject::connect(r, &QNetworkReply::requestSent, &phase, rearm);
        QObject::connect(r, &QNetworkReply::metaDataChanged, &phase, rearm);
        QObject::connect(r, &QNetworkReply::downloadProgress, &phase, rearm);
        QObject::connect(r, &QNetworkReply::redirected, &phase, rearm);
        // This first start covers the time before any signal arrives, so lookup, connecting and
        // the TLS handshake share one step; each signal above then grants a full step again.
        phase.start(step);
    }
    if (limits.overall)
        overall.start(*limits.overall);

    co_await r;
    phase.stop();
    overall.stop();

    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    out.timedOut = timedOut;
    // The time-out is tested first, since a status may have arrived before the body stalled; such
    // a reply counts as timed out and its status is dropped. A 404 also sets an error on the
    // reply, but having a status it counts as an answer, body included.
    if (timedOut) {
        out.error = QStringLiteral("time-out");
    } else if (status.isValid() && status.toInt() > 0) {
        out.status = status.toInt();
        out.body = r->readAll();
    } else {
        out.error = r->errorString();
    }
    co_return out;
}

} // namespace corvanet

/*
 * Builds the log summary of one backend exchange and writes it to the logger. httpLogLine starts
 * with every response value at "null", fills in what the response offers and throws on a 200 body
 * that is no object; logHttp turns that exception into a shorter line, so a malformed body does
 * not break off the request being logged.
 */
#include "core/api/HttpLog.h"

#include "core/logging/AppLogger.h"

#include <stdexcept>

namespace corvanet {
namespace {

const QString kNull = QStringLiteral("null");

// A text code loses its JSON quotes, so "A1" is logged as A1.
QString codeText(const Json &code)
{
    if (code.is_null())
        return kNull;
    if (code.is_string())
        return qs(code.get<std::string>());
    return dumpJson(code);
}

} // namespace

QString httpLogLine(const HttpResponse *response, const QString &description)
{
    QString traceId = kNull;
    QString code = kNull;
    QString status = kNull;
    QString baseUrl = kNull;
    QString path = kNull;
    QString method = kNull;
    if (response) {
        baseUrl = response->baseUrl;
        path = response->path;
        method = response->method;
        status = QString::number(response->status);
        if (const auto trace = response->header("traceid"))
            traceId = QLatin1Char('[') + QString::fromUtf8(*trace) + QLatin1Char(']');
        if (response->status == 200) {
            if (!response->body.is_object()) {
                // Replacing invalid UTF-8 keeps dump() from throwing its own error in place of the
                // one below. The excerpt is cut at 200 bytes, not characters.
                const std::string body = response->body.dump(-1, ' ', false, Json::error_handler_t::replace);
                throw std::runtime_error("response body is not a JSON object: " + body.substr(0, 200));
            }
            const auto it = response->body.find("code");
            code = it == response->body.end() ? kNull : codeText(*it);
        } else {
            // The body is not looked at here: a 404 gives code：404 and statusCode：404.
            code = status;
        }
    }
    return QStringLiteral("description：") + description + QStringLiteral("\nbaseUrl：") + baseUrl
        + QStringLiteral("\npath：") + path + QStringLiteral("\nmethod：") + method + QStringLiteral(" traceId：")
        + traceId + QStringLiteral(" code：") + code + QStringLiteral(" statusCode：") + status;
}

void logHttp(AppLogger &logger, const HttpResponse *response, const QString &description)
{
    QString line;
    try {
        line = httpLogLine(response, description);
    } catch (const std::exception &err) {
        line = description + QStringLiteral(" | httpLogErr:") + QString::fromUtf8(err.what());
    }
    logger.i(line);
}

} // namespace corvanet

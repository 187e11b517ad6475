#pragma once

#include "core/api/HttpResponse.h"

#include <QString>

#include <optional>

namespace corvanet {

class AppLogger;

// The summary of a backend exchange for the support log, with full-width
// colons and "\n" where shown (a space, not a line break, before traceId):
//   description：<label>\nbaseUrl：<base>\npath：<path>\nmethod：<METHOD>
//   traceId：[<traceid>] code：<code> statusCode：<status>
// Every value taken from the response is "null" without one. "code" is the
// body's "code" for a 200 answer, else the status number.
// Throws std::runtime_error when a 200 answer's body is not a JSON object.
QString httpLogLine(const HttpResponse *response, const QString &description);

// Writes httpLogLine through AppLogger::i; when the line cannot be built it
// writes "<label> | httpLogErr:<error>" instead.
void logHttp(AppLogger &logger, const HttpResponse *response, const QString &description);
inline void logHttp(AppLogger &logger, const std::optional<HttpResponse> &response, const QString &description)
{
    logHttp(logger, response ? &*response : nullptr, description);
}

} // namespace corvanet

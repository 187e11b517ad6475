#pragma once

#include "core/util/Json.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace corvanet {

// One HTTP answer as the request pipeline hands it on, together with the
// request it answers (the log line names both).
struct HttpResponse {
    int status = 0;
    // Response headers as received; repeated headers arrive joined with ", ".
    QList<QPair<QByteArray, QByteArray>> headers;
    // The decoded body: JSON when the body is JSON, the body's text as a JSON
    // string when it is not, null when it is empty.
    Json body;

    // The request: base address, path below it and upper-case method.
    QString baseUrl;
    QString path;
    QString method;

    // Header value (case-insensitive name); nothing when absent.
    std::optional<QByteArray> header(const QByteArray &name) const;

    // Backend envelope, read without throwing whatever the body holds.
    // "code" when the body is an object whose "code" is a whole number.
    std::optional<qint64> code() const;
    // True for the envelope's success: "code" == 0.
    bool isSuccess() const { return code() == 0; }
    // "msg" when it is a text, else "".
    QString msg() const;
    // "msg" is present and neither null nor missing (any type).
    bool hasMsg() const;
    // "data", or null when the body is not an object or has none.
    const Json &data() const;
};

// The body as HttpResponse::body holds it: JSON when it parses, else its text
// as a JSON string; null for an empty body.
Json decodeResponseBody(const QByteArray &raw);

} // namespace corvanet

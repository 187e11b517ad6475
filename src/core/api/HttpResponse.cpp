/*
 * Decodes a raw body into JSON and reads the backend's envelope from it. The accessors check the
 * type before each lookup, so a body that is text, an array or null gives an empty result.
 */
#include "core/api/HttpResponse.h"

#include <cmath>

namespace corvanet {

std::optional<QByteArray> HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

std::optional<qint64> HttpResponse::code() const
{
    if (!body.is_object())
        return std::nullopt;
    const auto it = body.find("code");
    if (it == body.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // 3.0 counts as 3, while 3.5 gives nothing. The bound lies below 2^53, where a double
        // still holds every whole number exactly and the cast cannot overflow.
        if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9.0e15)
            return static_cast<qint64>(v);
    }
    return std::nullopt;
}

QString HttpResponse::msg() const
{
    return stringMember(body, "msg").value_or(QString());
}

bool HttpResponse::hasMsg() const
{
    if (!body.is_object())
        return false;
    const auto it = body.find("msg");
    return it != body.end() && !it->is_null();
}

Json decodeResponseBody(const QByteArray &raw)
{
    if (raw.isEmpty())
        return Json();
    if (auto parsed = parseJson(raw))
        return std::move(*parsed);
    return Json(raw.toStdString());
}

const Json &HttpResponse::data() const
{
    // Static, because the function returns a reference that must outlive the call.
    static const Json none;
    if (!body.is_object())
        return none;
    const auto it = body.find("data");
    return it == body.end() ? none : *it;
}

} // namespace corvanet

#pragma once

#include "core/util/Json.h"

#include <QByteArray>
#include <QString>

namespace corvanet::test {

// A token shaped like the backend's: the client reads only "exp"; the
// signature is not one the backend made, so the backend itself refuses it.
inline QString makeJwt(qint64 exp, const QString &subject = QStringLiteral("u"))
{
    const auto options = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    const QByteArray header = QByteArray(R"({"alg":"HS256","typ":"JWT"})").toBase64(options);
    const QByteArray payload = QByteArray::fromStdString(Json{{"sub", ss(subject)}, {"exp", exp}}.dump()).toBase64(options);
    return QString::fromLatin1(header + '.' + payload + ".sig");
}

} // namespace corvanet::test

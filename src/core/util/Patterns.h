#pragma once

#include <QRegularExpression>
#include <QString>

namespace corvanet {

// The account patterns of the sign-in and password screens (case-sensitive,
// single-line): a mainland mobile number with an optional "+86", and an
// e-mail address whose last part has at least two letters.
const QRegularExpression &mobileRegExp();
const QRegularExpression &emailRegExp();

bool isMobile(const QString &text);
bool isEmail(const QString &text);

// The range of Chinese characters that text fields drop while typing or pasting.
const QRegularExpression &chineseCharRegExp();
// `text` without any character of that range; everything else stays in order.
QString removeChineseCharacters(const QString &text);

} // namespace corvanet

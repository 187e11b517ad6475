#include "core/util/Patterns.h"

namespace corvanet {

const QRegularExpression &mobileRegExp()
{
    static const QRegularExpression re(QStringLiteral(R"(^(?:\+86)?1[3-9]\d{9}$)"));
    return re;
}

const QRegularExpression &emailRegExp()
{
    static const QRegularExpression re(QStringLiteral(R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)"));
    return re;
}

namespace {

// The whole text must match: PCRE's "$" also matches before a final line
// break, which the account rules do not allow.
bool matchesWhole(const QRegularExpression &re, const QString &text)
{
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() && m.capturedStart() == 0 && m.capturedLength() == text.size();
}

} // namespace

bool isMobile(const QString &text)
{
    return matchesWhole(mobileRegExp(), text);
}

bool isEmail(const QString &text)
{
    return matchesWhole(emailRegExp(), text);
}

const QRegularExpression &chineseCharRegExp()
{
    static const QRegularExpression re(QStringLiteral(u"[\u4e00-\u9fa5]"));
    return re;
}

QString removeChineseCharacters(const QString &text)
{
    QString out = text;
    out.remove(chineseCharRegExp());
    return out;
}

} // namespace corvanet

/*
 * Wraps the JSON library so that bad input yields an empty result instead of an exception. Text is
 * converted to UTF-8 bytes, scanned for nesting depth and only then parsed; the member lookups
 * accept a value of any type.
 */
#include "core/util/Json.h"

namespace corvanet {

namespace {

// Whether no array or object of the text lies deeper than `limit`. Exact for
// valid JSON (brackets inside strings do not count); invalid text fails to
// parse anyway.
bool nestedWithin(const QByteArray &bytes, int limit)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (inString) {
            // Skips the escaped character, so the quote in "a\"[" does not end the string and
            // expose the bracket.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With limit 2, "[[1]]" passes and the third bracket of "[[[" stops the scan.
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

} // namespace

std::optional<Json> parseJson(const QByteArray &bytes)
{
    if (!nestedWithin(bytes, kMaxJsonDepth))
        return std::nullopt;
    // The last argument turns exceptions off; a syntax error then gives a discarded value.
    Json j = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

std::optional<Json> parseJson(const QString &text)
{
    return parseJson(text.toUtf8());
}

const Json &memberOf(const Json &object, const char *key)
{
    // Static, so the returned reference stays valid after the call; a found member's reference
    // lasts only as long as `object`.
    static const Json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

std::optional<QString> stringMember(const Json &object, const char *key)
{
    const Json &member = memberOf(object, key);
    if (!member.is_string())
        return std::nullopt;
    return qs(member.get<std::string>());
}

QString dumpJson(const Json &j)
{
    // Printed on one line; invalid UTF-8 is replaced, where the default handler would throw.
    return qs(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace corvanet

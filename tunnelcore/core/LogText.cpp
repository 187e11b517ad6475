/*
 * Prepares text for a log line by making it valid, single-line UTF-8 and by masking given secrets.
 * Cleaning walks the bytes once, copying whole well-formed sequences and substituting the rest.
 * Masking is a separate pass that searches for exact byte matches.
 */
#include "LogText.h"

namespace tunnel::core {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t sequenceLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The length is checked before any continuation byte is read, so a sequence cut off by the end
    // of the text returns 0.
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

} // namespace

std::string cleanLine(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(c < 0x20 || c == 0x7F ? (c == '\t' ? ' ' : '?') : char(c));
            ++i;
            continue;
        }
        if (std::size_t length = sequenceLength(text, i)) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Only one byte is skipped, so valid text after a broken sequence survives: E2 82 41
            // gives two replacement characters and then "A".
            out.append(kReplacement);
            ++i;
        }
    }
    return out;
}

std::string withoutSecrets(std::string line, const std::vector<std::string> &secrets)
{
    for (const std::string &secret : secrets) {
        if (secret.empty())
            continue;
        // The search resumes after the six asterisks just written. Otherwise a secret made of
        // asterisks would be found in its own mask again and again.
        for (auto pos = line.find(secret); pos != std::string::npos; pos = line.find(secret, pos + 6))
            line.replace(pos, secret.size(), "******");
    }
    return line;
}

} // namespace tunnel::core

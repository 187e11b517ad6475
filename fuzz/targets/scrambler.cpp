// The text scrambling shared with the backend (decodeStr: prefix plus hex of
// AES-128-ECB) and the legacy profile's (decodeStr1: Base64 of AES-256-ECB):
// any text is decoded or refused, and what the client encodes decodes back.

#include "FuzzSupport.h"

#include "core/crypto/Scrambler.h"

using namespace corvanet;
using namespace fuzzsupport;

namespace {

bool isUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > text.size())
            return false;
        unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// A prefix as generateRandomString makes them, drawn from the input.
std::string prefixFrom(std::string_view input)
{
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string prefix;
    for (std::size_t i = 0; i < 7; ++i)
        prefix.push_back(alphabet[(i < input.size() ? static_cast<unsigned char>(input[i]) : i) % alphabet.size()]);
    return prefix;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input = bytesOf(data, size);

    // Outside texts: decoded, or refused with DecodeError / "".
    try {
        const std::string plain = scrambler::decodeStr(input);
        fuzzExpect(isUtf8(plain), "decodeStr gives UTF-8 text");
    } catch (const scrambler::DecodeError &) {
    }
    const std::string legacy = scrambler::decodeStr1(input);
    fuzzExpect(isUtf8(legacy), "decodeStr1 gives UTF-8 text");

    // What the client sends decodes back, for any UTF-8 text.
    if (isUtf8(input)) {
        const std::string prefix = prefixFrom(input);
        const std::string scrambled = scrambler::encodeStrWithPrefix(input, prefix);
        fuzzExpect(scrambled.compare(0, prefix.size(), prefix) == 0, "the prefix leads the scrambled text");
        fuzzExpect(scrambler::decodeStr(scrambled) == input, "decodeStr(encodeStr(x)) == x", std::string(input));
        fuzzExpect(scrambler::decodeStr1(scrambler::encodeStr1(input)) == input, "decodeStr1(encodeStr1(x)) == x",
                   std::string(input));
    }
    return 0;
}

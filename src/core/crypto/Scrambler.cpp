/*
 * Turns text into scrambled strings and back, in two formats that share aesEcb. In the first, a
 * 7-character prefix precedes hex digits and also begins the key, so decodeStr can rebuild the key
 * from the string and the build's suffix. The second is base64 under one fixed key. Decoding goes
 * from text to bytes, through aesEcb and then sanitizeUtf8; malformed input raises DecodeError,
 * which decodeStr1 alone turns into an empty string.
 */
#include "core/crypto/Scrambler.h"

#include <openssl/evp.h>

#include <memory>
#include <random>
#include <vector>

namespace corvanet::scrambler {
namespace {

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kPrefixLength = 7;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-ECB with PKCS#7 padding; the key length picks AES-128 or AES-256.
std::string aesEcb(std::string_view input, std::string_view key, bool encrypt)
{
    const EVP_CIPHER *cipher = nullptr;
    // The accepted sizes bind the callers too: a 7-byte prefix reaches 16 bytes only with a 9-byte
    // suffix, and a total other than 16 or 32 throws before OpenSSL sees the key.
    if (key.size() == 16)
        cipher = EVP_aes_128_ecb();
    else if (key.size() == 32)
        cipher = EVP_aes_256_ecb();
    else
        throw DecodeError("unsupported key length");

    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw DecodeError("cipher context");
    const auto *k = reinterpret_cast<const unsigned char *>(key.data());
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, nullptr, encrypt ? 1 : 0) != 1)
        throw DecodeError("cipher init");
    EVP_CIPHER_CTX_set_padding(ctx.get(), 1);

    // Padding adds 1 to 16 bytes, so 32 spare bytes are enough. Encrypting 16 bytes gives 32: the
    // update writes 16 (n1) and the final call puts a whole padding block (n2) behind them. When
    // decrypting, the last block is held back until the final call checks its padding, so empty
    // input or a length that is no multiple of 16 fails there.
    std::vector<unsigned char> out(input.size() + 32);
    int n1 = 0;
    int n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, reinterpret_cast<const unsigned char *>(input.data()),
                         static_cast<int>(input.size())) != 1)
        throw DecodeError("cipher update");
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1)
        throw DecodeError(encrypt ? "cipher final" : "bad padding or block length");
    return std::string(reinterpret_cast<const char *>(out.data()), static_cast<std::size_t>(n1 + n2));
}

std::string toHex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned loop variable keeps bytes from 0x80 up positive, so both halves stay valid
    // indices; 0xAF gives "af".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string fromHex(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        throw DecodeError("odd number of hexadecimal digits");
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]);
        const int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            throw DecodeError("not hexadecimal");
        out.push_back(static_cast<char>((hi << 4) | lo));
    }
    return out;
}

std::string fromBase64(std::string_view text)
{
    // EVP_DecodeBlock neither rejects everything malformed nor reports padding,
    // so check the alphabet and length first.
    if (text.empty() || text.size() % 4 != 0)
        throw DecodeError("not base64");
    std::size_t pad = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum || c == '+' || c == '/') {
            if (pad)
                throw DecodeError("not base64");
            continue;
        }
        // Padding may stand only in the last two places, and the check above refuses data after
        // it, so "ab=c" fails. The length test at the top keeps size() - 2 from wrapping.
        if (c == '=' && i >= text.size() - 2) {
            ++pad;
            continue;
        }
        throw DecodeError("not base64");
    }
    std::vector<unsigned char> out(text.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        throw DecodeError("not base64");
    // EVP_DecodeBlock counts padding as zero bytes: "TQ==" yields 3, and taking off pad = 2 leaves
    // the single byte "M".
    return std::string(reinterpret_cast<const char *>(out.data()), static_cast<std::size_t>(n) - pad);
}

std::string toBase64(std::string_view bytes)
{
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes but does not count: 5 bytes need 4 * 2 + 1 = 9.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char *>(out.data()), static_cast<std::size_t>(n));
}

// Malformed UTF-8 sequences become U+FFFD instead of failing.
std::string sanitizeUtf8(std::string_view in)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        std::size_t len = 0;
        unsigned cp = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        }
        bool ok = len != 0 && i + len <= in.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(in[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok) {
            // Well-formed bit patterns are not enough: C0 AF decodes to 0x2F, which fits in one
            // byte, and surrogates or values above 0x10FFFF are refused as well.
            const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
            ok = !overlong && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out.append(replacement);
            // Only one byte is skipped, so scanning resumes at the very next: E2 82 41 becomes two
            // replacements and then "A", and the valid letter is kept.
            ++i;
        }
    }
    return out;
}

std::string removeFirst(std::string text, std::string_view what)
{
    const auto pos = text.find(what);
    if (pos != std::string::npos)
        text.erase(pos, what.size());
    return text;
}

} // namespace

std::string_view scrambleSuffix()
{
    return CORVANET_SCRAMBLE_SUFFIX;
}

std::string legacyProfileKey()
{
    std::string key = CORVANET_LEGACY_PROFILE_KEY;
    if (key.size() < 32)
        key.append(32 - key.size(), ' ');
    return key;
}

std::string generateRandomString()
{
    // Not a secret: the prefix travels in the clear in front of the text.
    static thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(kAlphabet.size()) - 1);
    std::string out;
    for (std::size_t i = 0; i < kPrefixLength; ++i)
        out.push_back(kAlphabet[static_cast<std::size_t>(pick(rng))]);
    return out;
}

std::string encodeStrWithPrefix(std::string_view text, std::string_view prefix)
{
    // The prefix is used in the key, at the head of the encrypted text and in front of the result.
    // With 7 characters of it, "hello" makes 12 bytes, padded to 16, hence 32 hex digits and 39
    // characters in all. decodeStr splits after kPrefixLength characters, so it can undo only
    // prefixes of that length.
    const std::string key = std::string(prefix) + std::string(scrambleSuffix());
    const std::string plain = std::string(prefix) + std::string(text);
    return std::string(prefix) + toHex(aesEcb(plain, key, true));
}

std::string encodeStr(std::string_view text)
{
    return encodeStrWithPrefix(text, generateRandomString());
}

std::string decodeStr(std::string_view scrambled)
{
    if (scrambled.size() < kPrefixLength)
        throw DecodeError("scrambled text too short");
    const std::string prefix(scrambled.substr(0, kPrefixLength));
    const std::string key = prefix + std::string(scrambleSuffix());
    // The prefix stands at position 0, so the first match is the right one and the hex remains.
    // Input of exactly 7 characters leaves no hex, which ends as an error in aesEcb.
    const std::string rest = removeFirst(std::string(scrambled), prefix);
    const std::string plain = sanitizeUtf8(aesEcb(fromHex(rest), key, false));
    return removeFirst(plain, prefix);
}

std::string decodeStr1(std::string_view scrambled)
{
    // An empty result can also be genuine, since encodeStr1("") decodes to ""; callers cannot tell
    // the two apart.
    try {
        return sanitizeUtf8(aesEcb(fromBase64(scrambled), legacyProfileKey(), false));
    } catch (const std::exception &) {
        return {};
    }
}

std::string encodeStr1(std::string_view text)
{
    return toBase64(aesEcb(text, legacyProfileKey(), true));
}

} // namespace corvanet::scrambler

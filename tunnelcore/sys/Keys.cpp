/*
 * Converts keys between raw bytes, base64 and hex, and overwrites them when they are no longer
 * needed. Both decoders demand the exact length and refuse any foreign symbol, whitespace
 * included, returning nothing instead of a partial key. What the encoders write, the decoders read
 * back to the same key.
 */
#include "Keys.h"

#include <cstring>
#include <string.h>

namespace tunnel::sys {

namespace {

// The position of each symbol is its value, so the order must agree with base64Value.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // This covers '=' too, so padding anywhere but at the end makes keyFromBase64 fail.
    return -1;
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

} // namespace

std::optional<Key> keyFromBase64(std::string_view text)
{
    // 32 bytes are 43 symbols and one "=", the last symbol carrying 2 spare bits.
    if (text.size() != 44 || text[43] != '=')
        return std::nullopt;
    Key key{};
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < 43; ++i) {
        const int v = base64Value(text[i]);
        if (v < 0)
            return std::nullopt;
        // Symbols enter from the right, and a byte leaves from the top once 8 bits are there. Two
        // symbols make 12 bits: one byte goes out and 4 bits stay for the next.
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            key[out++] = std::uint8_t(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    // 43 symbols carry 258 bits, 2 more than the key, and those are what acc still holds.
    // Requiring zero leaves one accepted spelling per key; otherwise four different last symbols
    // would give the same bytes.
    if (out != key.size() || acc != 0)
        return std::nullopt;
    return key;
}

std::optional<Key> keyFromHex(std::string_view text)
{
    if (text.size() != 64)
        return std::nullopt;
    Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int hi = hexValue(text[2 * i]);
        const int lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        key[i] = std::uint8_t(hi << 4 | lo);
    }
    return key;
}

std::string keyToBase64(const Key &key)
{
    std::string out;
    out.reserve(44);
    std::size_t i = 0;
    // Stops with i at 30, which the tail below depends on.
    for (; i + 3 <= key.size(); i += 3) {
        const std::uint32_t v = std::uint32_t(key[i]) << 16 | std::uint32_t(key[i + 1]) << 8 | key[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    // 32 = 30 + 2: two bytes left, three symbols and one pad.
    const std::uint32_t v = std::uint32_t(key[i]) << 16 | std::uint32_t(key[i + 1]) << 8;
    // The 16 remaining bits split into 6, 6 and 4, so the third symbol ends in two zero bits, as
    // keyFromBase64 requires.
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
    return out;
}

std::string keyToHex(const Key &key)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint8_t b : key) {
        // High half first, the order keyFromHex reads; the letters are lower case, though that
        // function takes both.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The bytes must be overwritten before clear(), which sets the size to zero without erasing them.
// explicit_bzero is used because a plain memset before the end of an object's life may be
// optimised away.
void wipe(std::string &secret)
{
    if (!secret.empty())
        ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

void wipe(Key &key)
{
    ::explicit_bzero(key.data(), key.size());
}

} // namespace tunnel::sys

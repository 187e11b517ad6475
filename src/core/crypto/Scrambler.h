#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// Text scrambling shared with the backend and with the earlier client
// generation: AES-ECB with PKCS#7 padding. Kept free of Qt so the devkit's
// stand-in backend speaks exactly the same scheme.
namespace corvanet::scrambler {

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A new 7-character prefix from [a-zA-Z0-9].
std::string generateRandomString();

// prefix + lowercase hex of AES-128-ECB(prefix + text) under key prefix + suffix.
std::string encodeStr(std::string_view text);
// Same with a given prefix (deterministic; for tests and the stand-in backend).
std::string encodeStrWithPrefix(std::string_view text, std::string_view prefix);

// Inverse of encodeStr; throws DecodeError for malformed input.
std::string decodeStr(std::string_view scrambled);

// Base64 of AES-256-ECB under the legacy profile key; "" on any failure.
std::string decodeStr1(std::string_view scrambled);
// The inverse of decodeStr1 (used by tests and the devkit to write legacy files).
std::string encodeStr1(std::string_view text);

// The keys come from build settings.
std::string_view scrambleSuffix();
std::string legacyProfileKey(); // padded with blanks to 32 bytes

} // namespace corvanet::scrambler

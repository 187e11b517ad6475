#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace devserver {

using Json = nlohmann::ordered_json;

// A refusal answered inside the envelope ("code" != 0), or with another HTTP
// status when `status` is not 200.
struct Refusal : std::runtime_error {
    Refusal(long long c, std::string m, int s = 200)
        : std::runtime_error(m), code(c), msg(std::move(m)), status(s)
    {
    }
    long long code;
    std::string msg;
    int status;
};

// The default message of a refusal code (Chinese, as the backend sends it).
std::string messageFor(long long code);
[[noreturn]] void refuse(long long code);
[[noreturn]] void refuse(long long code, std::string msg);

// Server time: the wall clock plus an offset that tests can move forward.
namespace clock {
std::int64_t nowMs();
std::int64_t nowSec();
void advance(std::int64_t seconds);
std::int64_t offsetSec();
} // namespace clock

// Cryptographically random bytes (OpenSSL).
std::string randomBytes(std::size_t n);
std::string randomHex(std::size_t bytes);
std::string randomDigits(std::size_t n);

std::string base64(std::string_view bytes);
std::string base64Url(std::string_view bytes); // no padding
// Throws std::invalid_argument on malformed input.
std::string fromBase64Url(std::string_view text);

// "2026-06-24T08:15:30.123Z"
std::string isoUtc(std::int64_t ms);
// Local "HH:MM" minutes since midnight of the given time.
int localMinuteOfDay(std::int64_t ms);

std::string readFile(const std::string &path); // throws on failure
// Written to a temporary file and renamed, with the given permissions.
void writeFileAtomic(const std::string &path, std::string_view data, unsigned mode = 0644);

bool isLoopbackHost(const std::string &host);

// Set when the process is shutting down; long-running answers give up.
std::atomic<bool> &stopping();

// Request body and query helpers: wrong or missing input becomes a refusal
// with code 400 and a message naming the field.
const Json &bodyObject(const Json &body);
std::string needString(const Json &obj, const char *key);
std::string optString(const Json &obj, const char *key, std::string fallback = {});
long long needInteger(const Json &obj, const char *key);

} // namespace devserver

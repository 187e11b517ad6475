#pragma once

// Secrets at rest, sealed for the signed-in Windows user (DPAPI). The stored
// form is a format marker followed by the sealed blob in Base64, so that a
// value kept in the clear by an earlier version is told apart and a blob of
// another format is never handed to the system.

#include <optional>
#include <string>
#include <string_view>

namespace corvanet::win {

inline constexpr std::string_view kProtectedMarker = "cvw1:";

// True when the stored value carries the marker.
bool isProtectedValue(std::string_view stored);
// The stored form of `plain` (any bytes, also none); nothing when the system
// refuses to seal for this user.
std::optional<std::string> protectForUser(std::string_view plain);
// The bytes sealed in `stored`; nothing when it lacks the marker, is not
// Base64 or the system refuses it (another user, altered, truncated).
std::optional<std::string> unprotectForUser(std::string_view stored);
// Whether sealing works for this user now: a probe value goes both ways.
bool userDataProtectionWorks();

// Standard Base64 with padding; decoding refuses any other character, a
// missing pad, or bits left over in the last character.
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

} // namespace corvanet::win

#pragma once
// The stand-in core's "handshake" with the stand-in access server: over
// loopback UDP it names the key its configuration carries by a short tag, and
// the server answers whether that key belongs to a live session. A tunnel
// started with a released session's key then stays "connecting", as a real
// engine would with no answer from its peer.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace devkit {

inline constexpr std::string_view kHelloPrefix = "corvanet-devcore-hello ";
inline constexpr std::string_view kLiveAnswer = "live ";
inline constexpr std::string_view kStaleAnswer = "stale";

// FNV-1a of the key: enough to tell keys apart, and the key never goes on the wire.
inline std::string keyTag(std::string_view privateKey)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : privateKey) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace devkit

#pragma once
// WireGuard keys: 32 bytes, base64 in configs and requests, lower-case hex on
// the engine's configuration socket. Decoding is strict (canonical padding,
// exactly 32 bytes) so a mangled key is refused instead of silently changed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunnel::sys {

using Key = std::array<std::uint8_t, 32>;

std::optional<Key> keyFromBase64(std::string_view text);
std::optional<Key> keyFromHex(std::string_view text);
std::string keyToBase64(const Key &key);
std::string keyToHex(const Key &key);

// Clears a secret's bytes in a way the compiler does not drop.
void wipe(std::string &secret);
void wipe(Key &key);

} // namespace tunnel::sys

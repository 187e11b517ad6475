#pragma once

#include <cstddef>
#include <string>

namespace corvanet::bench {

// A sing-box configuration of the shape the backend hands out (the TUN inbound
// "tun-inbound", one WireGuard endpoint, direct routes for the lines' hosts),
// grown with what large company configurations carry: many exits, DNS rules
// and route rules with long domain and address lists, some of them bound to
// the TUN inbound. Made from a fixed seed, so every run converts the same
// text; compact JSON of at least `bytes` bytes.
std::string makeSingBoxConfig(std::size_t bytes, unsigned seed = 1);

} // namespace corvanet::bench

#pragma once
// The helper's share of the policy routing space. Every tunnel session in tun
// mode owns one slot: a routing table and three rule priorities, so several
// sessions can coexist and a restarted helper recognises what a killed one
// left behind (rules in the priority range, routes in the table range).
//
// Per slot s, in the order the kernel evaluates them:
//   priority 5280+3s   to <direct prefix>          lookup main
//   priority 5281+3s   from all                    lookup main suppress_prefixlength 0
//   priority 5282+3s   not fwmark kFwmark          lookup 52820+s
// The engines' own UDP packets carry kFwmark and so never enter a tunnel;
// local and LAN routes (more specific than a default route) stay in use.

#include <cstdint>

namespace tunnel::helper::routing {

inline constexpr int kMaxTunSessions = 32;
inline constexpr std::uint32_t kFwmark = 52820;
inline constexpr std::uint32_t kFirstTable = 52820;
inline constexpr std::uint32_t kFirstPriority = 5280;
inline constexpr std::uint32_t kPrioritiesPerSlot = 3;

inline constexpr std::uint32_t tableFor(int slot) { return kFirstTable + std::uint32_t(slot); }
inline constexpr std::uint32_t directPriority(int slot) { return kFirstPriority + kPrioritiesPerSlot * std::uint32_t(slot); }
inline constexpr std::uint32_t suppressPriority(int slot) { return directPriority(slot) + 1; }
inline constexpr std::uint32_t tunnelPriority(int slot) { return directPriority(slot) + 2; }

inline constexpr bool isOurTable(std::uint32_t table)
{
    return table >= kFirstTable && table < kFirstTable + kMaxTunSessions;
}
inline constexpr bool isOurPriority(std::uint32_t priority)
{
    return priority >= kFirstPriority && priority < kFirstPriority + kPrioritiesPerSlot * kMaxTunSessions;
}

} // namespace tunnel::helper::routing

#pragma once
// The conversation between the tunnel core (in the user's process) and the
// privileged tunnel helper, over one Unix stream socket per tunnel.
//
// Framing: each message is one JSON object on one line, ended by "\n", at most
// kMaxMessage bytes. The core sends a request and waits for its answer; the
// helper answers every request, in order, with an object holding "ok" (bool)
// and, when "ok" is false, "error" (text for the log). An answer to "socket"
// carries one file descriptor as SCM_RIGHTS ancillary data on its first byte.
//
// Requests ("op" names the operation; nothing else is accepted):
//
//   {"op":"up", "mode":"tun"|"proxy", "interface":"corvanet0", "mtu":1420,
//    "addresses":["10.100.0.2/32"], "private_key":"<base64>",
//    "peers":[{"public_key":"<base64>", "pre_shared_key":"<base64>" (optional),
//              "endpoint":"127.0.0.1:51820" or "[::1]:51820",
//              "allowed_ips":["0.0.0.0/0","::/0"],
//              "persistent_keepalive":25 (optional, 0 = off)}],
//    "direct":["192.0.2.7/32"], "dns":["10.100.250.1"]}
//      Brings one tunnel up: wireguard-go with a fresh interface, its keys and
//      peers, addresses and MTU. "tun": the interface in the caller's network
//      namespace, routes for the peers' allowed IPs in a table of the helper's
//      own, policy rules that keep the engine's own packets, the "direct"
//      destinations and local routes outside, and DNS for the interface through
//      systemd-resolved (skipped with a log line where it is absent).
//      "proxy": the interface inside a private network namespace with a default
//      route there; the host's routes are left alone. At most one "up" per
//      connection. Answer: {"ok":true, "interface":"corvanet0", "log":[...]}.
//   {"op":"stats"}
//      Answer: {"ok":true, "handshake_ms":<Unix ms of the latest handshake of any
//      peer, 0 = none yet>, "rx":<bytes>, "tx":<bytes>, "log":[new engine lines]}.
//   {"op":"socket", "family":4|6}
//      Proxy mode only: a TCP socket created inside the private namespace, so
//      that connecting it goes through the tunnel. Answer {"ok":true} + the fd.
//   {"op":"down"}
//      Undoes everything "up" did. Answer {"ok":true}. The helper does the same
//      when the connection drops without "down" (the core's process died).

#include <cstddef>
#include <string>

namespace tunnel::protocol {

inline constexpr std::size_t kMaxMessage = 64 * 1024;
inline constexpr const char *kDefaultSocketPath = "/run/corvanet/tunnel-helper.sock";
// Environment override of the socket path (tests and the devkit's demo).
inline constexpr const char *kSocketPathVariable = "CORVANET_TUNNEL_HELPER_SOCKET";

// The socket path the core uses: the environment override or the default.
std::string socketPath();

// Sends one message (a newline is appended), with `fd` attached when >= 0.
// Returns "" on success, otherwise why it failed.
std::string sendMessage(int socket, const std::string &json, int fd = -1);

// Reads the next message into `json` (without its newline). `buffer` keeps
// bytes already read beyond it and must be kept by the caller between calls.
// A received descriptor goes to `*fd` when `fd` is given (else it is closed);
// `*fd` is -1 when none came. Returns "" on success, "closed" at end of stream,
// otherwise why it failed (an over-long message is an error).
std::string receiveMessage(int socket, std::string &buffer, std::string &json, int *fd = nullptr,
                           int timeoutMs = -1);

} // namespace tunnel::protocol

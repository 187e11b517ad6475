#pragma once
// Who may talk to the helper, decided per connection from the kernel's
// SO_PEERCRED before a single byte is read: root, the listed uids, and the
// members of one group (a group that does not exist has no members).

#include <string>
#include <sys/types.h>
#include <vector>

namespace tunnel::helper {

inline constexpr const char *kDefaultGroup = "netdev";

struct AccessPolicy {
    std::vector<uid_t> uids;
    std::string group = kDefaultGroup; // empty: no group

    bool allows(uid_t uid) const;
};

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The credentials the kernel recorded for the connected peer.
bool peerCredentials(int socket, PeerCredentials &out);

} // namespace tunnel::helper

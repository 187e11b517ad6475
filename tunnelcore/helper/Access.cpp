/*
 * Decides whether a user may use the helper, and reads a socket peer's identity from the kernel.
 * The policy goes from the cheapest test to the dearest: root, then the listed uids, then the
 * group database. A lookup that fails gives no access.
 */
#include "Access.h"

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tunnel::helper {

namespace {

bool groupId(const std::string &name, gid_t &out)
{
    std::vector<char> buf(16384);
    group g{};
    group *result = nullptr;
    // getgrnam_r returns 0 with a null result for an unknown name, so both have to be tested.
    if (::getgrnam_r(name.c_str(), &g, buf.data(), buf.size(), &result) != 0 || !result)
        return false;
    out = result->gr_gid;
    return true;
}

bool userInGroup(uid_t uid, gid_t wanted)
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd *result = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) != 0 || !result)
        return false;
    // Membership through the primary group is recorded in the passwd entry and need not appear in
    // the group's own member list.
    if (result->pw_gid == wanted)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // With more than 64 groups, say 70, the first call fails and sets count to 70, and the second
    // call gets a list of that size.
    if (::getgrouplist(result->pw_name, result->pw_gid, groups.data(), &count) < 0) {
        // `count` now holds the number needed.
        groups.resize(std::size_t(count));
        if (::getgrouplist(result->pw_name, result->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(std::size_t(count));
    return std::find(groups.begin(), groups.end(), wanted) != groups.end();
}

} // namespace

bool AccessPolicy::allows(uid_t uid) const
{
    if (uid == 0)
        return true;
    if (std::find(uids.begin(), uids.end(), uid) != uids.end())
        return true;
    gid_t gid = 0;
    return !group.empty() && groupId(group, gid) && userInGroup(uid, gid);
}

bool peerCredentials(int socket, PeerCredentials &out)
{
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return false;
    out.pid = cred.pid;
    out.uid = cred.uid;
    out.gid = cred.gid;
    return true;
}

} // namespace tunnel::helper

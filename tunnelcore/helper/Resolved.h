#pragma once
// DNS for a tunnel interface through systemd-resolved on the system bus:
// the interface's servers, the "~." routing domain (every name goes to them)
// and the default-route flag; reverted when the tunnel goes down. Where there
// is no system bus or no resolved, the caller logs that and goes on.

#include "sys/Cidr.h"

#include <string>
#include <vector>

namespace tunnel::helper::resolved {

enum class Outcome { Done, Absent, Failed };

struct Result {
    Outcome outcome = Outcome::Done;
    std::string message; // why, for Absent and Failed
};

Result setLinkDns(int ifindex, const std::vector<sys::IpAddress> &servers);
Result revertLink(int ifindex);

} // namespace tunnel::helper::resolved

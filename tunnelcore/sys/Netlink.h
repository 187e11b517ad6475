#pragma once
// Route netlink (links, addresses, routes, policy rules) through libmnl, in
// the calling thread's network namespace or inside one held by a descriptor.
// Every operation returns "" on success, otherwise what failed and why;
// lastErrno() tells the kernel's errno of the last failure (EEXIST, ENODEV,
// EAFNOSUPPORT...) for callers that treat some failures differently.

#include "Cidr.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct mnl_socket;
struct nlmsghdr;

namespace tunnel::sys {

inline constexpr std::uint32_t kMainTable = 254; // RT_TABLE_MAIN

struct Rule {
    int family = AF_INET;
    std::uint32_t priority = 0;
    std::uint32_t table = kMainTable;
    std::uint32_t fwmark = 0; // 0: no mark selector
    bool invert = false; // "not": the rule applies when the selector does NOT match
    int suppressPrefixLength = -1; // -1: none
    std::optional<Cidr> destination;

    std::string text() const; // in the words of `ip rule`, for logs
    bool operator==(const Rule &) const = default;
};

struct Route {
    Cidr destination;
    int ifindex = 0; // 0: none (e.g. blackhole)
    std::uint32_t table = kMainTable;
    std::uint8_t type = 1; // RTN_UNICAST
};

class Netlink {
public:
    Netlink() = default;
    ~Netlink();
    Netlink(Netlink &&other) noexcept;
    Netlink &operator=(Netlink &&other) noexcept;
    Netlink(const Netlink &) = delete;
    Netlink &operator=(const Netlink &) = delete;

    // Opens the socket in the calling thread's namespace, or, with a netns
    // descriptor, in that namespace (the socket stays bound to it).
    std::string open(int netnsFd = -1);
    bool isOpen() const { return nl_ != nullptr; }
    int lastErrno() const { return lastErrno_; }

    std::string linkIndex(const std::string &name, int &index);
    bool linkExists(const std::string &name);
    std::string setLinkUp(int index);
    std::string setMtu(int index, int mtu);
    std::string addAddress(int index, const Cidr &address);
    std::string listAddresses(int index, std::vector<Cidr> &out);
    std::string moveLinkToNamespace(int index, int netnsFd);
    std::string deleteLink(int index);
    // A veth pair (tests join namespaces with it); `peerNetnsFd` >= 0 puts the
    // peer end into that namespace.
    std::string addVethPair(const std::string &name, const std::string &peerName, int peerNetnsFd = -1);

    std::string addRoute(const Cidr &destination, int ifindex, std::uint32_t table);
    std::string deleteRoute(const Cidr &destination, int ifindex, std::uint32_t table);
    std::string listRoutes(int family, std::uint32_t table, std::vector<Route> &out);
    // Deletes every route of the family in the table.
    std::string flushTable(int family, std::uint32_t table);

    std::string addRule(const Rule &rule);
    std::string deleteRule(const Rule &rule);
    std::string listRules(int family, std::vector<Rule> &out);

private:
    using Callback = std::function<void(const nlmsghdr *)>;
    // Sends a request and reads until its acknowledgement (or the end of a
    // dump), handing every data message to `onMessage`.
    std::string exchange(nlmsghdr *request, const Callback &onMessage = {});
    std::string fail(const std::string &what, int err);

    mnl_socket *nl_ = nullptr;
    unsigned portId_ = 0;
    unsigned seq_ = 0;
    int lastErrno_ = 0;
};

} // namespace tunnel::sys

/*
 * Builds each route netlink request in a zeroed stack buffer, sends it through one libmnl socket
 * and turns the kernel's answer into an empty string or an error text. The public operations fill
 * in a header and attributes, with routes and rules sharing one builder for add and delete, and
 * then call exchange(), which blocks until the kernel has finished answering. List operations pass
 * it a callback that filters the messages and copies out what it needs. The socket, its port id,
 * the running sequence number and the last errno are the shared state; open() must succeed before
 * anything else works.
 */
#include "Netlink.h"

#include "Netns.h"

#include <cerrno>
#include <cstring>
#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <utility>
#include <vector>

namespace tunnel::sys {

namespace {

// Requests are small; dumps come in messages sized to the reader's buffer.
constexpr std::size_t kRequestSize = 1024;
// Must hold the largest datagram the kernel sends in a dump. libmnl reports a truncated one as
// ENOSPC, which ends the exchange with an error instead of parsing half a message.
constexpr std::size_t kReceiveSize = 64 * 1024;

// Index from attribute type to attribute for one message. The pointers lead into the receive
// buffer, so they are valid only while the callback for that message runs; copy values out before
// it returns.
struct Attrs {
    std::vector<const nlattr *> table;
    // One slot more than max, because the kernel's *_MAX constants are themselves valid types: a
    // max of 8 gives slots 0 to 8. Absent attributes stay null.
    explicit Attrs(int max) : table(std::size_t(max) + 1, nullptr) {}
    // No bounds check: type must lie between 0 and the max given to the constructor. Test the
    // result for null before reading it.
    const nlattr *operator[](int type) const { return table[std::size_t(type)]; }
};

// Callback for mnl_attr_parse(), with data pointing to an Attrs. If a type occurs twice, the later
// attribute wins.
int collectAttr(const nlattr *attr, void *data)
{
    auto *attrs = static_cast<Attrs *>(data);
    const int type = mnl_attr_get_type(attr);
    // A newer kernel may send types beyond the *_MAX this was built with; they are skipped, not
    // written past the table.
    if (type >= 0 && std::size_t(type) < attrs->table.size())
        attrs->table[std::size_t(type)] = attr;
    // Anything other than MNL_CB_OK would stop the parse and leave the later attributes out of the
    // table.
    return MNL_CB_OK;
}

// Gives nullopt for a missing attribute as well as for one of the wrong length, so callers can
// pass a table entry without testing it first.
std::optional<IpAddress> addressFrom(const nlattr *attr, int family)
{
    IpAddress a;
    // Set before size() is asked, since the expected length depends on the family. The length
    // comparison then guards the memcpy below.
    a.family = family;
    if (!attr || mnl_attr_get_payload_len(attr) != a.size())
        return std::nullopt;
    std::memcpy(a.bytes.data(), mnl_attr_get_payload(attr), a.size());
    return a;
}

std::string familyName(int family)
{
    return family == AF_INET6 ? "IPv6" : "IPv4";
}

} // namespace

// Selectors come first, then the action. With priority 100, invert set, and both fwmark and table
// 51820, the result is "IPv4 rule 100: not fwmark 51820 lookup 51820". "from all" stands in only
// when there is neither a destination nor a mark.
std::string Rule::text() const
{
    std::string t = familyName(family) + " rule " + std::to_string(priority) + ":";
    if (invert)
        t += " not";
    if (destination)
        t += " to " + destination->text();
    if (fwmark)
        t += " fwmark " + std::to_string(fwmark);
    if (!destination && !fwmark)
        t += " from all";
    t += " lookup " + (table == kMainTable ? std::string("main") : std::to_string(table));
    if (suppressPrefixLength >= 0)
        t += " suppress_prefixlength " + std::to_string(suppressPrefixLength);
    return t;
}

Netlink::~Netlink()
{
    if (nl_)
        mnl_socket_close(nl_);
}

// Taking the pointer and leaving null behind keeps a single owner, so only one destructor closes
// the socket. The port id and sequence number travel along because replies are checked against
// them. The moved-from object reports isOpen() as false.
Netlink::Netlink(Netlink &&other) noexcept
    : nl_(std::exchange(other.nl_, nullptr)), portId_(other.portId_), seq_(other.seq_), lastErrno_(other.lastErrno_)
{
}

Netlink &Netlink::operator=(Netlink &&other) noexcept
{
    if (this != &other) {
        // The socket held so far is closed first; overwriting the pointer would leak it. The
        // self-assignment test above keeps this from closing the very socket that is to be kept.
        if (nl_)
            mnl_socket_close(nl_);
        nl_ = std::exchange(other.nl_, nullptr);
        portId_ = other.portId_;
        seq_ = other.seq_;
        lastErrno_ = other.lastErrno_;
    }
    return *this;
}

// Records the errno and builds the text in one step. Success does not clear lastErrno_, so its
// value means something only right after a failed call.
std::string Netlink::fail(const std::string &what, int err)
{
    lastErrno_ = err;
    return what + ": " + std::strerror(err);
}

std::string Netlink::open(int netnsFd)
{
    // Opening again replaces the old socket. The pointer is cleared at once, so a failure further
    // down leaves the object closed and not holding a freed socket.
    if (nl_) {
        mnl_socket_close(nl_);
        nl_ = nullptr;
    }
    UniqueFd fd;
    // A netlink socket belongs for good to the namespace it was created in, so only its creation
    // has to happen inside the target one. Later requests can come from a thread in any namespace.
    if (netnsFd >= 0) {
        if (auto error = Netns::socket(netnsFd, AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, fd); !error.empty())
            return "netlink socket: " + error;
    } else {
        fd.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (!fd)
            return fail("netlink socket", errno);
    }
    // The kernel always answers, but a bounded wait keeps a wedged socket from
    // hanging a caller forever.
    timeval timeout{10, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    mnl_socket *nl = mnl_socket_fdopen(fd.get());
    if (!nl)
        return fail("netlink socket", errno);
    // mnl_socket_fdopen() takes the descriptor over only when it succeeds. Until this line
    // UniqueFd closes it on an early return; after it mnl_socket_close() does, and keeping both
    // would close it twice.
    fd.release();
    if (mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) < 0) {
        // Saved before the close, which may overwrite errno.
        const int err = errno;
        mnl_socket_close(nl);
        return fail("netlink bind", err);
    }
    // Stored only once the bind has worked, so a non-null nl_ means a bound socket with a known
    // port id.
    nl_ = nl;
    portId_ = mnl_socket_get_portid(nl);
    return {};
}

// Every failure in here goes through fail(), so lastErrno_ is set whenever the result is not
// empty. The callers rely on that: they drop this text and build their own from lastErrno_. The
// request buffer must have room for its attributes already, as only header fields are changed
// here.
std::string Netlink::exchange(nlmsghdr *request, const Callback &onMessage)
{
    if (!nl_)
        return fail("netlink", EBADF);
    // A change that succeeds is answered only if NLM_F_ACK asks for it; without the flag the loop
    // below would wait for the receive timeout. A dump ends with its own NLMSG_DONE and needs
    // none. As an example, a create request carries NLM_F_EXCL (0x200), which masked with
    // NLM_F_DUMP (0x300) gives 0x200, not 0x300, so it gets the flag.
    request->nlmsg_flags |= NLM_F_REQUEST;
    // NLM_F_DUMP shares a bit with NLM_F_EXCL: only the whole pair means a dump.
    if ((request->nlmsg_flags & NLM_F_DUMP) != NLM_F_DUMP)
        request->nlmsg_flags |= NLM_F_ACK;
    // A fresh number for each request lets mnl_cb_run() tell its replies from those to an earlier
    // one; a mismatch is reported as an error.
    request->nlmsg_seq = ++seq_;
    if (mnl_socket_sendto(nl_, request, request->nlmsg_len) < 0)
        return fail("netlink send", errno);
    std::vector<char> buffer(kReceiveSize);
    struct Context {
        const Callback *onMessage;
    } context{&onMessage};
    // libmnl wants a plain function pointer, so this lambda captures nothing and reaches the
    // caller's callback through the context pointer. That callback may be empty, as it is for
    // requests that expect only an acknowledgement.
    const mnl_cb_t dataCb = [](const nlmsghdr *nlh, void *data) -> int {
        const auto *c = static_cast<Context *>(data);
        if (*c->onMessage)
            (*c->onMessage)(nlh);
        return MNL_CB_OK;
    };
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(nl_, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail("netlink receive", errno);
        }
        // One datagram can hold several messages, and mnl_cb_run() walks them all. It returns
        // MNL_CB_STOP at a zero acknowledgement or the end of a dump, MNL_CB_ERROR with errno set
        // when the kernel refused the request, and MNL_CB_OK when more is to be read.
        const int r = mnl_cb_run(buffer.data(), std::size_t(n), seq_, portId_, dataCb, &context);
        if (r == MNL_CB_ERROR)
            return fail("netlink", errno);
        if (r == MNL_CB_STOP)
            return {};
    }
}

// Sets index to 0 up front, so a failed lookup never leaves an old index behind. The kernel
// answers with one RTM_NEWLINK message followed by the acknowledgement.
std::string Netlink::linkIndex(const std::string &name, int &index)
{
    index = 0;
    // IFNAMSIZ is 16 and counts the terminating zero, so names of 1 to 15 bytes pass.
    if (name.empty() || name.size() >= IFNAMSIZ)
        return fail("link " + name, EINVAL);
    char buf[kRequestSize] = {};
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_GETLINK;
    auto *ifi = static_cast<ifinfomsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
    ifi->ifi_family = AF_UNSPEC;
    mnl_attr_put_strz(nlh, IFLA_IFNAME, name.c_str());
    // Only the small answer is wanted, not the link's statistics.
    mnl_attr_put_u32(nlh, IFLA_EXT_MASK, 0);
    int found = 0;
    const auto error = exchange(nlh, [&](const nlmsghdr *m) {
        if (m->nlmsg_type == RTM_NEWLINK)
            found = static_cast<const ifinfomsg *>(mnl_nlmsg_get_payload(m))->ifi_index;
    });
    if (!error.empty())
        return "link " + name + ": " + std::strerror(lastErrno_);
    if (found <= 0)
        return fail("link " + name, ENODEV);
    index = found;
    return {};
}

// False means that the lookup failed for whatever reason, a closed socket included; lastErrno()
// tells ENODEV from the rest.
bool Netlink::linkExists(const std::string &name)
{
    int index = 0;
    return linkIndex(name, index).empty();
}

std::string Netlink::setLinkUp(int index)
{
    char buf[kRequestSize] = {};
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_NEWLINK;
    auto *ifi = static_cast<ifinfomsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
    ifi->ifi_family = AF_UNSPEC;
    ifi->ifi_index = index;
    ifi->ifi_flags = IFF_UP;
    // ifi_change is the mask of flags to modify. With only IFF_UP in it, the link's other flags
    // keep their values although ifi_flags has them as zero.
    ifi->ifi_change = IFF_UP;
    if (auto error = exchange(nlh); !error.empty())
        return "link " + std::to_string(index) + " up: " + std::strerror(lastErrno_);
    return {};
}

std::string Netlink::setMtu(int index, int mtu)
{
    char buf[kRequestSize] = {};
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_NEWLINK;
    auto *ifi = static_cast<ifinfomsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
    ifi->ifi_family = AF_UNSPEC;
    ifi->ifi_index = index;
    mnl_attr_put_u32(nlh, IFLA_MTU, std::uint32_t(mtu));
    if (auto error = exchange(nlh); !error.empty())
        return "link " + std::to_string(index) + " mtu " + std::to_string(mtu) + ": " + std::strerror(lastErrno_);
    return {};
}

// Fails with EEXIST when the link already has the address, because of NLM_F_EXCL. The address is
// sent as given, host bits included, and the prefix length travels separately in the header.
std::string Netlink::addAddress(int index, const Cidr &address)
{
    char buf[kRequestSize] = {};
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_NEWADDR;
    nlh->nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
    auto *ifa = static_cast<ifaddrmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)));
    ifa->ifa_family = std::uint8_t(address.family());
    ifa->ifa_prefixlen = std::uint8_t(address.prefix);
    ifa->ifa_scope = RT_SCOPE_UNIVERSE;
    ifa->ifa_index = std::uint32_t(index);
    // A tunnel has no neighbours to detect duplicates with; the address is
    // usable at once.
    if (address.family() == AF_INET6)
        ifa->ifa_flags = IFA_F_NODAD;
    // IFA_ADDRESS names the peer on a point-to-point link. Sending the same value as IFA_LOCAL
    // means an ordinary address without a peer.
    mnl_attr_put(nlh, IFA_LOCAL, address.address.size(), address.address.bytes.data());
    mnl_attr_put(nlh, IFA_ADDRESS, address.address.size(), address.address.bytes.data());
    if (auto error = exchange(nlh); !error.empty())
        return "address " + address.text() + " on link " + std::to_string(index) + ": " + std::strerror(lastErrno_);
    return {};
}

// Replaces the contents of out with the IPv4 and IPv6 addresses of one link. The request names no
// link, so the dump covers the whole namespace and the callback picks by index.
std::string Netlink::listAddresses(int index, std::vector<Cidr> &out)
{
    out.clear();
    char buf[kRequestSize] = {};
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_GETADDR;
    nlh->nlmsg_flags = NLM_F_DUMP;
    auto *ifa = static_cast<ifaddrmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)));
    ifa->ifa_family = AF_UNSPEC;
    const auto error = exchange(nlh, [&](const nlmsghdr *m) {
        if (m->nlmsg_type != RTM_NEWADDR)
            return;
        const auto *a = static_cast<const ifaddrmsg *>(mnl_nlmsg_get_payload(m));
        if (int(a->ifa_index) != index)
            return;
        Attrs attrs(IFA_MAX);
        mnl_attr_parse(m, sizeof(ifaddrmsg), collectAttr, &attrs);
        // With a peer set, IFA_ADDRESS is the other end and IFA_LOCAL is ours, so the local one is
        // preferred. IPv6 addresses without a peer come with IFA_ADDRESS alone, hence the
        // fallback.
        auto address = addressFrom(attrs[IFA_LOCAL] ? attrs[IFA_LOCAL] : attrs[IFA_ADDRESS], a->ifa_family);
        if (address)
            out.push_back(Cidr{*address, a->ifa_prefixlen});
    });
    if (!error.empty())
        return "addresses of link " + std::to_string(index) + ": " + std::strerror(lastErrno_);
    return {};
}

// Once moved, the link is out of reach for this socket. Further work on it needs a Netlink opened
// in the target namespace, with the index looked up again by name, since the kernel may assign
// another one there.
std::string Netlink::moveLinkToNamespace(int index, int netnsFd)
{
    char buf[kRequestSize] = {};
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_NEWLINK;
    auto *ifi = static_cast<ifinfomsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
    ifi->ifi_family = AF_UNSPEC;
    ifi->ifi_index = index;
    mnl_attr_put_u32(nlh, IFLA_NET_NS_FD, std::uint32_t(netnsFd));
    if (auto error = exchange(nlh); !error.empty())
        return "move link " + std::to_string(index) + " to a namespace: " + std::strerror(lastErrno_);
    return {};
}

std::string Netlink::deleteLink(int index)
{
    char buf[kRequestSize] = {};
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_DELLINK;
    auto *ifi = static_cast<ifinfomsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
    ifi->ifi_family = AF_UNSPEC;
    ifi->ifi_index = index;
    if (auto error = exchange(nlh); !error.empty())
        return "delete link " + std::to_string(index) + ": " + std::strerror(lastErrno_);
    return {};
}

// Both ends are made by one request, so there is no moment at which only one exists. A name
// already taken is refused because of NLM_F_EXCL.
std::string Netlink::addVethPair(const std::string &name, const std::string &peerName, int peerNetnsFd)
{
    if (name.empty() || name.size() >= IFNAMSIZ || peerName.empty() || peerName.size() >= IFNAMSIZ)
        return fail("veth " + name, EINVAL);
    char buf[kRequestSize] = {};
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_NEWLINK;
    nlh->nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
    auto *ifi = static_cast<ifinfomsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
    ifi->ifi_family = AF_UNSPEC;
    mnl_attr_put_strz(nlh, IFLA_IFNAME, name.c_str());
    nlattr *linkinfo = mnl_attr_nest_start(nlh, IFLA_LINKINFO);
    mnl_attr_put_strz(nlh, IFLA_INFO_KIND, "veth");
    nlattr *data = mnl_attr_nest_start(nlh, IFLA_INFO_DATA);
    nlattr *peer = mnl_attr_nest_start(nlh, VETH_INFO_PEER);
    // VETH_INFO_PEER starts with a complete ifinfomsg of its own, followed by the peer's
    // attributes. The helper appends at the message's current end, so it works inside a nest too.
    auto *peerInfo = static_cast<ifinfomsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
    peerInfo->ifi_family = AF_UNSPEC;
    mnl_attr_put_strz(nlh, IFLA_IFNAME, peerName.c_str());
    // Placed inside the peer's nest, so it moves the peer alone; the first end stays in this
    // socket's namespace.
    if (peerNetnsFd >= 0)
        mnl_attr_put_u32(nlh, IFLA_NET_NS_FD, std::uint32_t(peerNetnsFd));
    // Ending a nest writes its length from the message's current end, so everything belonging to
    // it must have been added by now.
    mnl_attr_nest_end(nlh, peer);
    mnl_attr_nest_end(nlh, data);
    mnl_attr_nest_end(nlh, linkinfo);
    if (auto error = exchange(nlh); !error.empty())
        return "veth " + name + ": " + std::strerror(lastErrno_);
    return {};
}

namespace {

// Appends the route header and attributes shared by add, delete and flush. The type argument
// matters only for a delete; an added route is unicast. The header comes from libmnl zeroed, so a
// delete leaves the protocol unspecified and matches any.
void putRoute(nlmsghdr *nlh, const Cidr &destination, int ifindex, std::uint32_t table, bool forDelete,
              std::uint8_t type = RTN_UNICAST)
{
    auto *rtm = static_cast<rtmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
    rtm->rtm_family = std::uint8_t(destination.family());
    rtm->rtm_dst_len = std::uint8_t(destination.prefix);
    // The header field is one byte. Table 254 fits and is written there; table 51820 does not, so
    // the header says unspecified and the RTA_TABLE attribute below carries the number.
    rtm->rtm_table = table < 256 ? std::uint8_t(table) : std::uint8_t(RT_TABLE_UNSPEC);
    if (forDelete) {
        // Match whatever protocol and scope the route was made with.
        rtm->rtm_scope = RT_SCOPE_NOWHERE;
        rtm->rtm_type = type;
    } else {
        rtm->rtm_protocol = RTPROT_STATIC;
        // Link scope, because the route has no gateway: the destination is reached directly
        // through the interface.
        rtm->rtm_scope = RT_SCOPE_LINK;
        rtm->rtm_type = RTN_UNICAST;
    }
    // The kernel refuses an IPv4 route whose destination has bits set beyond the prefix, so the
    // network form is sent instead of the caller's address.
    const Cidr net = destination.network();
    // A prefix of 0 is the default route, which is expressed by leaving RTA_DST out.
    if (destination.prefix > 0)
        mnl_attr_put(nlh, RTA_DST, net.address.size(), net.address.bytes.data());
    // Without an interface the attribute is left out. A delete then matches on the other fields,
    // as needed for routes such as blackhole that have none.
    if (ifindex > 0)
        mnl_attr_put_u32(nlh, RTA_OIF, std::uint32_t(ifindex));
    mnl_attr_put_u32(nlh, RTA_TABLE, table);
}

} // namespace

std::string Netlink::addRoute(const Cidr &destination, int ifindex, std::uint32_t table)
{
    char buf[kRequestSize] = {};
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_NEWROUTE;
    // An equal route already in the table gives EEXIST and is left as it is, not replaced.
    nlh->nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
    putRoute(nlh, destination, ifindex, table, false);
    if (auto error = exchange(nlh); !error.empty())
        return "route " + destination.network().text() + " table " + std::to_string(table) + ": " +
               std::strerror(lastErrno_);
    return {};
}

// Matches unicast routes only, through putRoute()'s default type. A route that is not there is an
// error, with ESRCH in lastErrno(); flushTable() passes the listed type and so reaches the other
// kinds.
std::string Netlink::deleteRoute(const Cidr &destination, int ifindex, std::uint32_t table)
{
    char buf[kRequestSize] = {};
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_DELROUTE;
    putRoute(nlh, destination, ifindex, table, true);
    if (auto error = exchange(nlh); !error.empty())
        return "delete route " + destination.network().text() + " table " + std::to_string(table) + ": " +
               std::strerror(lastErrno_);
    return {};
}

// Replaces the contents of out. The request limits the dump by family only, so the callback drops
// routes of other tables.
std::string Netlink::listRoutes(int family, std::uint32_t table, std::vector<Route> &out)
{
    out.clear();
    char buf[kRequestSize] = {};
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_GETROUTE;
    nlh->nlmsg_flags = NLM_F_DUMP;
    auto *rtm = static_cast<rtmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
    rtm->rtm_family = std::uint8_t(family);
    const auto error = exchange(nlh, [&](const nlmsghdr *m) {
        if (m->nlmsg_type != RTM_NEWROUTE)
            return;
        const auto *r = static_cast<const rtmsg *>(mnl_nlmsg_get_payload(m));
        if (r->rtm_family != family)
            return;
        Attrs attrs(RTA_MAX);
        mnl_attr_parse(m, sizeof(rtmsg), collectAttr, &attrs);
        // The attribute has the full 32-bit table number; the one-byte header field is a fallback
        // for when it is absent.
        const std::uint32_t t = attrs[RTA_TABLE] ? mnl_attr_get_u32(attrs[RTA_TABLE]) : r->rtm_table;
        if (t != table)
            return;
        Route route;
        route.table = t;
        route.type = r->rtm_type;
        // Set ahead of the lookup because a default route has no RTA_DST: the address then stays
        // as initialised, with this family and prefix 0.
        route.destination.address.family = family;
        route.destination.prefix = r->rtm_dst_len;
        if (auto a = addressFrom(attrs[RTA_DST], family))
            route.destination.address = *a;
        if (attrs[RTA_OIF])
            route.ifindex = int(mnl_attr_get_u32(attrs[RTA_OIF]));
        out.push_back(route);
    });
    if (!error.empty())
        return familyName(family) + " routes of table " + std::to_string(table) + ": " + std::strerror(lastErrno_);
    return {};
}

// Lists first and deletes afterwards, since a second request sent from within the dump's callback
// would mix two answers on one socket. A failed delete does not stop the loop; the first failure
// is the one returned.
std::string Netlink::flushTable(int family, std::uint32_t table)
{
    std::vector<Route> routes;
    if (auto error = listRoutes(family, table, routes); !error.empty())
        return error;
    std::string firstError;
    for (const Route &r : routes) {
        char buf[kRequestSize] = {};
        nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
        nlh->nlmsg_type = RTM_DELROUTE;
        putRoute(nlh, r.destination, r.ifindex, table, true, r.type);
        // A route may vanish on its own meanwhile (its link went away).
        if (auto error = exchange(nlh); !error.empty() && lastErrno_ != ESRCH && firstError.empty())
            firstError = "flush table " + std::to_string(table) + ": " + r.destination.text() + ": " +
                         std::strerror(lastErrno_);
    }
    return firstError;
}

namespace {

// Used for both add and delete, so a rule is looked up for removal by the same attributes it was
// made with.
void putRule(nlmsghdr *nlh, const Rule &rule)
{
    auto *frh = static_cast<fib_rule_hdr *>(mnl_nlmsg_put_extra_header(nlh, sizeof(fib_rule_hdr)));
    frh->family = std::uint8_t(rule.family);
    frh->action = FR_ACT_TO_TBL;
    frh->table = rule.table < 256 ? std::uint8_t(rule.table) : std::uint8_t(RT_TABLE_UNSPEC);
    if (rule.invert)
        frh->flags |= FIB_RULE_INVERT;
    mnl_attr_put_u32(nlh, FRA_PRIORITY, rule.priority);
    mnl_attr_put_u32(nlh, FRA_TABLE, rule.table);
    if (rule.fwmark) {
        mnl_attr_put_u32(nlh, FRA_FWMARK, rule.fwmark);
        // A full mask makes the rule compare all 32 bits of the packet's mark, not just the bits
        // set in fwmark.
        mnl_attr_put_u32(nlh, FRA_FWMASK, 0xffffffffu);
    }
    // The rule ignores a route it finds if its prefix length is this value or less. So 0 skips
    // default routes and lets lookup go on with the next rule, while more specific routes still
    // count.
    if (rule.suppressPrefixLength >= 0)
        mnl_attr_put_u32(nlh, FRA_SUPPRESS_PREFIXLEN, std::uint32_t(rule.suppressPrefixLength));
    if (rule.destination) {
        const Cidr net = rule.destination->network();
        frh->dst_len = std::uint8_t(net.prefix);
        if (net.prefix > 0)
            mnl_attr_put(nlh, FRA_DST, net.address.size(), net.address.bytes.data());
    }
}

} // namespace

std::string Netlink::addRule(const Rule &rule)
{
    char buf[kRequestSize] = {};
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_NEWRULE;
    // An identical rule gives EEXIST; without NLM_F_EXCL the kernel could end up with duplicates.
    nlh->nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
    putRule(nlh, rule);
    if (auto error = exchange(nlh); !error.empty())
        return rule.text() + ": " + std::strerror(lastErrno_);
    return {};
}

std::string Netlink::deleteRule(const Rule &rule)
{
    char buf[kRequestSize] = {};
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_DELRULE;
    putRule(nlh, rule);
    if (auto error = exchange(nlh); !error.empty())
        return "delete " + rule.text() + ": " + std::strerror(lastErrno_);
    return {};
}

// Replaces the contents of out with the family's rules. Fields the kernel leaves out get the value
// that means "not set" in Rule, so that results can be compared with ==.
std::string Netlink::listRules(int family, std::vector<Rule> &out)
{
    out.clear();
    char buf[kRequestSize] = {};
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_GETRULE;
    nlh->nlmsg_flags = NLM_F_DUMP;
    auto *frh = static_cast<fib_rule_hdr *>(mnl_nlmsg_put_extra_header(nlh, sizeof(fib_rule_hdr)));
    frh->family = std::uint8_t(family);
    const auto error = exchange(nlh, [&](const nlmsghdr *m) {
        if (m->nlmsg_type != RTM_NEWRULE)
            return;
        const auto *h = static_cast<const fib_rule_hdr *>(mnl_nlmsg_get_payload(m));
        if (h->family != family)
            return;
        Attrs attrs(FRA_MAX);
        mnl_attr_parse(m, sizeof(fib_rule_hdr), collectAttr, &attrs);
        Rule rule;
        rule.family = family;
        // As with routes, the attribute is preferred because table numbers above 255 do not fit
        // the header's byte.
        rule.table = attrs[FRA_TABLE] ? mnl_attr_get_u32(attrs[FRA_TABLE]) : h->table;
        rule.priority = attrs[FRA_PRIORITY] ? mnl_attr_get_u32(attrs[FRA_PRIORITY]) : 0;
        rule.fwmark = attrs[FRA_FWMARK] ? mnl_attr_get_u32(attrs[FRA_FWMARK]) : 0;
        rule.invert = (h->flags & FIB_RULE_INVERT) != 0;
        if (attrs[FRA_SUPPRESS_PREFIXLEN]) {
            // The kernel reports "none" as -1 (all bits set).
            const auto v = std::int32_t(mnl_attr_get_u32(attrs[FRA_SUPPRESS_PREFIXLEN]));
            rule.suppressPrefixLength = v < 0 ? -1 : v;
        }
        // A rule added with a /0 destination carries no address and reads back with no destination
        // at all, so it does not compare equal to the Rule it was made from.
        if (h->dst_len > 0) {
            if (auto a = addressFrom(attrs[FRA_DST], family))
                rule.destination = Cidr{*a, h->dst_len};
        }
        out.push_back(rule);
    });
    if (!error.empty())
        return familyName(family) + " rules: " + std::strerror(lastErrno_);
    return {};
}

} // namespace tunnel::sys

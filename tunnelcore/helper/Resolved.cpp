/*
 * Sets and reverts a link's DNS configuration in systemd-resolved through method calls on the
 * system bus. Both public functions go through call(), which opens a bus connection for that one
 * request, lets a callback append the arguments and sorts the outcome into Done, Absent or Failed.
 * setLinkDns() makes three such calls in a row and returns at the first that is not Done.
 */
#include "Resolved.h"

#include <cstring>
#include <systemd/sd-bus.h>

namespace tunnel::helper::resolved {

namespace {

constexpr const char *kService = "org.freedesktop.resolve1";
constexpr const char *kPath = "/org/freedesktop/resolve1";
constexpr const char *kInterface = "org.freedesktop.resolve1.Manager";
constexpr std::uint64_t kTimeoutUs = 5'000'000;

// The sd-bus release functions accept null, so these wrappers also work on paths where nothing was
// created. In call() the bus is declared first and so released last, after the messages.
struct Bus {
    sd_bus *bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};
struct Message {
    sd_bus_message *m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};
struct Error {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&e); }
};

// sd-bus returns errors as negative errno values; -2 and 2 both give the text for ENOENT.
std::string errnoText(int r)
{
    return std::strerror(r < 0 ? -r : r);
}

// Builds a method call with `fill`, sends it and classifies the outcome.
template <typename Fill>
Result call(const char *method, Fill fill)
{
    Bus bus;
    if (const int r = sd_bus_open_system(&bus.bus); r < 0)
        return {Outcome::Absent, std::string("no system bus (") + errnoText(r) + ")"};
    Message m;
    int r = sd_bus_message_new_method_call(bus.bus, &m.m, kService, kPath, kInterface, method);
    if (r >= 0)
        r = fill(m.m);
    if (r < 0)
        return {Outcome::Failed, std::string(method) + ": " + errnoText(r)};
    Error error;
    Message reply;
    r = sd_bus_call(bus.bus, m.m, kTimeoutUs, &error.e, &reply.m);
    if (r < 0) {
        // Either name means nobody owns the service on the bus, which is kept apart from a refusal
        // by a running resolved.
        if (sd_bus_error_has_name(&error.e, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
            sd_bus_error_has_name(&error.e, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
            return {Outcome::Absent, "systemd-resolved is not running"};
        const char *why = error.e.message ? error.e.message : nullptr;
        return {Outcome::Failed, std::string(method) + ": " + (why ? why : errnoText(r))};
    }
    return {};
}

} // namespace

Result setLinkDns(int ifindex, const std::vector<sys::IpAddress> &servers)
{
    Result r = call("SetLinkDNS", [&](sd_bus_message *m) {
        // The arguments have the signature ia(iay): the link, then one struct of family and raw
        // address bytes per server. Once e is negative the remaining steps are skipped, and call()
        // reports Failed without sending.
        int e = sd_bus_message_append(m, "i", ifindex);
        if (e >= 0)
            e = sd_bus_message_open_container(m, 'a', "(iay)");
        for (const auto &s : servers) {
            if (e >= 0)
                e = sd_bus_message_open_container(m, 'r', "iay");
            if (e >= 0)
                e = sd_bus_message_append(m, "i", s.family);
            if (e >= 0)
                e = sd_bus_message_append_array(m, 'y', s.bytes.data(), s.size());
            if (e >= 0)
                e = sd_bus_message_close_container(m);
        }
        if (e >= 0)
            e = sd_bus_message_close_container(m);
        return e;
    });
    if (r.outcome != Outcome::Done)
        return r;
    // "~." makes the interface's servers the ones for every name.
    r = call("SetLinkDomains", [&](sd_bus_message *m) { return sd_bus_message_append(m, "ia(sb)", ifindex, 1, ".", 1); });
    if (r.outcome != Outcome::Done)
        return r;
    return call("SetLinkDefaultRoute", [&](sd_bus_message *m) { return sd_bus_message_append(m, "ib", ifindex, 1); });
}

Result revertLink(int ifindex)
{
    return call("RevertLink", [&](sd_bus_message *m) { return sd_bus_message_append(m, "i", ifindex); });
}

} // namespace tunnel::helper::resolved

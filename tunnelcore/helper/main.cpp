// corvanet-tunnel-helper: does the privileged network work (interfaces,
// routes, rules, namespaces, DNS) for tunnel cores of allowed users.
//
//   corvanet-tunnel-helper [--socket PATH] [--allow-uid UID]... [--allow-group NAME]
//                          [--wireguard-go PATH] [--engine-log-level LEVEL] [--no-resolved]
//
// Started by systemd through socket activation it serves the socket it is
// given; otherwise it makes its own. SIGTERM or SIGINT takes every tunnel
// down before it exits.

#include "Log.h"
#include "Server.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace tunnel::helper;

namespace {

void usage()
{
    std::cerr << "usage: corvanet-tunnel-helper [--socket PATH] [--allow-uid UID]... [--allow-group NAME]\n"
                 "                              [--wireguard-go PATH] [--engine-log-level LEVEL] [--no-resolved]\n";
}

bool parseUid(const std::string &text, uid_t &out)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long v = std::stoull(text);
    // (uid_t)-1 means "no user" to the kernel.
    if (v >= 0xffffffffULL)
        return false;
    out = uid_t(v);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        }
        if (arg == "--no-resolved") {
            options.session.useResolved = false;
            continue;
        }
        if (!hasValue) {
            usage();
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--socket" && !value.empty() && value[0] == '/') {
            options.socketPath = value;
        } else if (arg == "--allow-uid") {
            uid_t uid = 0;
            if (!parseUid(value, uid)) {
                std::cerr << "corvanet-tunnel-helper: --allow-uid takes a numeric uid\n";
                return 2;
            }
            options.access.uids.push_back(uid);
        } else if (arg == "--allow-group") {
            options.access.group = value;
        } else if (arg == "--wireguard-go" && !value.empty() && value[0] == '/') {
            options.session.wireguardGo = value;
        } else if (arg == "--engine-log-level" &&
                   (value == "verbose" || value == "debug" || value == "error" || value == "silent")) {
            options.session.engineLogLevel = value;
        } else {
            usage();
            return 2;
        }
    }

    // Signals are taken through a descriptor, and every thread (and so every
    // engine started later, which resets its mask) inherits the blocked set.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        logLine(std::string("signalfd: ") + std::strerror(errno));
        return 1;
    }

    options.listenFd = socketFromActivation();
    const bool activated = options.listenFd >= 0;
    if (::geteuid() != 0)
        logLine("not running as root: network changes need CAP_NET_ADMIN and CAP_SYS_ADMIN");
    Server server(options);
    if (auto error = server.open(); !error.empty()) {
        logLine("cannot start: " + error);
        return 1;
    }
    logLine(activated ? std::string("serving the socket systemd passed")
                      : "listening on " + options.socketPath);
    server.run(signals);
    ::close(signals);
    logLine("stopped");
    return 0;
}

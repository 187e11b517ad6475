#pragma once
// Network namespaces held by a descriptor only: no /run/netns entry, so a
// namespace disappears with its last descriptor and its last process, and a
// crashed owner leaves nothing behind. Work inside one happens on a temporary
// thread that joins it with setns(), so the caller's own thread never moves.

#include "Fd.h"

#include <functional>
#include <string>

namespace tunnel::sys {

class Netns {
public:
    Netns() = default;
    explicit Netns(UniqueFd fd) : fd_(std::move(fd)) {}

    // A fresh anonymous namespace with its loopback up.
    static std::string create(Netns &out);
    // The calling thread's current namespace.
    static std::string current(Netns &out);

    int fd() const { return fd_.get(); }
    bool valid() const { return fd_.valid(); }
    void reset() { fd_.reset(); }

    // Runs `fn` on a temporary thread inside the namespace and waits for it; an
    // exception thrown by `fn` is rethrown here. Threads and processes started
    // by `fn` start inside the namespace too, but a child that asked for
    // PR_SET_PDEATHSIG (as WireguardGo does) ends with that temporary thread:
    // start engines with WireguardGoOptions::netnsFd instead.
    std::string run(const std::function<void()> &fn) const { return run(fd(), fn); }
    static std::string run(int netnsFd, const std::function<void()> &fn);

    // A socket created inside the namespace (its address space and routes are
    // that namespace's, wherever the descriptor is used afterwards).
    std::string socket(int domain, int type, int protocol, UniqueFd &out) const
    {
        return socket(fd(), domain, type, protocol, out);
    }
    static std::string socket(int netnsFd, int domain, int type, int protocol, UniqueFd &out);

    // Moves the calling thread into the namespace (for a thread that is to
    // live there, such as a server loop).
    static std::string enter(int netnsFd);

    // The namespace's inode number, to tell namespaces apart.
    static unsigned long long inode(int netnsFd);

private:
    UniqueFd fd_;
};

} // namespace tunnel::sys

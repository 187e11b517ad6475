/*
 * Creates, enters and identifies network namespaces through descriptors. Work inside another
 * namespace goes through run(), which joins it on a short-lived thread; socket() builds on that,
 * and Netlink::open() in turn uses socket(). Only enter() moves the calling thread itself.
 */
#include "Netns.h"

#include "Netlink.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace tunnel::sys {

namespace {

std::string errnoText(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

std::string openThreadNamespace(UniqueFd &out)
{
    // thread-self, not self: only this thread may have moved.
    const int fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errnoText("open /proc/thread-self/ns/net");
    out.reset(fd);
    return {};
}

} // namespace

// The descriptor opened by the worker keeps the namespace alive after that thread ends. On failure
// out is left untouched.
std::string Netns::create(Netns &out)
{
    std::string error;
    UniqueFd fd;
    // unshare() moves the thread for good; a throwaway thread keeps the caller where it is.
    std::thread worker([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            error = errnoText("unshare(CLONE_NEWNET)");
            return;
        }
        if (error = openThreadNamespace(fd); !error.empty())
            return;
        // Opened without a descriptor, so it lands in the worker's new namespace.
        Netlink nl;
        if (error = nl.open(); !error.empty())
            return;
        int lo = 0;
        if (error = nl.linkIndex("lo", lo); !error.empty())
            return;
        error = nl.setLinkUp(lo);
    });
    // The worker writes error and fd by reference; they may be read only after this join.
    worker.join();
    if (!error.empty())
        return "new network namespace: " + error;
    out = Netns(std::move(fd));
    return {};
}

std::string Netns::current(Netns &out)
{
    UniqueFd fd;
    if (auto error = openThreadNamespace(fd); !error.empty())
        return error;
    out = Netns(std::move(fd));
    return {};
}

std::string Netns::enter(int netnsFd)
{
    if (netnsFd < 0)
        return "no network namespace";
    if (::setns(netnsFd, CLONE_NEWNET) != 0)
        return errnoText("setns");
    return {};
}

std::string Netns::run(int netnsFd, const std::function<void()> &fn)
{
    std::string error;
    std::exception_ptr thrown;
    std::thread worker([&] {
        if (error = enter(netnsFd); !error.empty())
            return;
        try {
            fn();
        } catch (...) {
            // An exception leaving a thread's function would end the process, so it is carried
            // over to the caller.
            thrown = std::current_exception();
        }
    });
    worker.join();
    if (thrown)
        std::rethrow_exception(thrown);
    return error;
}

std::string Netns::socket(int netnsFd, int domain, int type, int protocol, UniqueFd &out)
{
    int fd = -1;
    int err = 0;
    const std::string error = run(netnsFd, [&] {
        fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
        // errno is per thread, so it has to be copied before the worker ends.
        err = errno;
    });
    if (!error.empty())
        return error;
    if (fd < 0)
        return std::string("socket: ") + std::strerror(err);
    out.reset(fd);
    return {};
}

// Returns 0 if the descriptor cannot be examined.
unsigned long long Netns::inode(int netnsFd)
{
    struct stat st {};
    if (::fstat(netnsFd, &st) != 0)
        return 0;
    return st.st_ino;
}

} // namespace tunnel::sys

// The library exports "connect" and "close", so a call to the C library's
// functions of those names from any code linked into it (the helper
// conversation, the standard library's inline parts) could bind to the
// exports instead. The link redirects those calls here (-Wl,--wrap), and
// they go straight to the system calls.

#include "proxy/RawSys.h"

extern "C" int __wrap_close(int fd)
{
    return tunnel::sys::closeFd(fd);
}

extern "C" int __wrap_connect(int fd, const sockaddr *address, socklen_t length)
{
    return tunnel::sys::connectFd(fd, address, length);
}

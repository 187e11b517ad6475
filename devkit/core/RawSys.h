#pragma once
// This library exports its own "connect" and "close", so calling the C library's
// functions of the same names from inside it would depend on symbol lookup order
// (and could call back into the exports). Sockets are therefore connected and
// closed through the system calls directly.

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace devcore::sys {

inline int closeFd(int fd)
{
    return fd >= 0 ? static_cast<int>(::syscall(SYS_close, fd)) : 0;
}

inline int connectFd(int fd, const sockaddr* addr, socklen_t len)
{
    return static_cast<int>(::syscall(SYS_connect, fd, addr, len));
}

} // namespace devcore::sys

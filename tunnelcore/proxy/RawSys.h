#pragma once
// The tunnel cores export their own "connect" and "close", so calling the C
// library's functions of the same names from inside them would depend on
// symbol lookup order (and could call back into the exports). Sockets are
// therefore connected and closed through the system calls directly.

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tunnel::sys {

inline int closeFd(int fd)
{
    return fd >= 0 ? static_cast<int>(::syscall(SYS_close, fd)) : 0;
}

inline int connectFd(int fd, const sockaddr* addr, socklen_t len)
{
    return static_cast<int>(::syscall(SYS_connect, fd, addr, len));
}

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { closeFd(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            closeFd(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd != fd_)
            closeFd(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

} // namespace tunnel::sys

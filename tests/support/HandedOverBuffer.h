#pragma once

// The buffer a tunnel core's "connect" takes over: allocated with malloc as
// the client allocates it (the bytes and a NUL), and a way to see whether the
// core released it. The core frees it, so a caller never passes a literal or
// a string's own storage.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace corvanet::test {

// A malloc'd copy of `text`, NUL-terminated, for one "connect" call.
inline char *handOverCopy(const std::string &text)
{
    auto *buffer = static_cast<char *>(std::malloc(text.size() + 1));
    if (!buffer)
        std::abort();
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return buffer;
}

// A copy whose release wasReleased() can tell. Without AddressSanitizer the
// buffer is 64 MiB, beyond glibc's largest threshold for mapped blocks, so
// freeing it unmaps it; the text ends at its NUL as usual, the rest is never
// read. AddressSanitizer keeps a small freed block poisoned in quarantine.
inline char *handOverWatchedCopy(const std::string &text)
{
#if defined(__SANITIZE_ADDRESS__)
    const std::size_t kWatchedSize = text.size() + 1;
#else
    constexpr std::size_t kWatchedSize = 64u << 20;
#endif
    auto *buffer = static_cast<char *>(std::malloc(kWatchedSize));
    if (!buffer || text.size() + 1 > kWatchedSize)
        std::abort();
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return buffer;
}

// Whether a buffer from handOverWatchedCopy has been freed.
inline bool wasReleased(const char *buffer)
{
#if defined(__SANITIZE_ADDRESS__)
    return __asan_address_is_poisoned(buffer) != 0;
#else
    const long page = ::sysconf(_SC_PAGESIZE);
    void *start = reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(buffer) & ~std::uintptr_t(page - 1));
    return ::msync(start, std::size_t(page), MS_ASYNC) != 0 && errno == ENOMEM;
#endif
}

} // namespace corvanet::test

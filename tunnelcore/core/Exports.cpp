// The four C entry points of the production tunnel core. They only forward;
// no exception may cross the C boundary, and the text getters never return a
// null pointer.

#include "Entry.h"

#include <cstdlib>

#define TUNNELCORE_EXPORT extern "C" __attribute__((visibility("default")))

// The client hands over a buffer it allocated with malloc and never frees;
// the configuration is copied at once, so the buffer is released here, or
// every connection would leave one behind.
TUNNELCORE_EXPORT void connect(const char *config)
{
    try {
        tunnel::core::entry::connect(config);
    } catch (...) {
    }
    std::free(const_cast<char *>(config));
}

TUNNELCORE_EXPORT void close()
{
    try {
        tunnel::core::entry::close();
    } catch (...) {
    }
}

TUNNELCORE_EXPORT const char *getStatus()
{
    try {
        return tunnel::core::entry::status();
    } catch (...) {
        return "disconnected";
    }
}

TUNNELCORE_EXPORT const char *getNetInfo()
{
    try {
        return tunnel::core::entry::netInfo();
    } catch (...) {
        return "{}";
    }
}

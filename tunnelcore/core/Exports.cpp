// The four C entry points of the production tunnel core. They only forward;
// no exception may cross the C boundary, and the text getters never return a
// null pointer.

#include "Entry.h"

#define TUNNELCORE_EXPORT extern "C" __attribute__((visibility("default")))

TUNNELCORE_EXPORT void connect(const char *config)
{
    try {
        tunnel::core::entry::connect(config);
    } catch (...) {
    }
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

// The four C entry points of the development tunnel core. They only forward to
// the driver; none of them may let an exception cross the C boundary, and the
// text getters never return a null pointer.

#include "DevCore.h"

#define DEVCORE_EXPORT extern "C" __attribute__((visibility("default")))

DEVCORE_EXPORT void connect(const char* config)
{
    try {
        devcore::startTunnel(config);
    } catch (...) {
    }
}

DEVCORE_EXPORT void close()
{
    try {
        devcore::stopTunnel();
    } catch (...) {
    }
}

DEVCORE_EXPORT const char* getStatus()
{
    try {
        return devcore::statusText();
    } catch (...) {
        return "disconnected";
    }
}

DEVCORE_EXPORT const char* getNetInfo()
{
    try {
        return devcore::netInfoText();
    } catch (...) {
        return "{}";
    }
}

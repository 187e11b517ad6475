// The four C entry points of the development tunnel core. They only forward to
// the driver; none of them may let an exception cross the C boundary, and the
// text getters never return a null pointer.

#include "DevCore.h"

#ifdef _WIN32
#define DEVCORE_EXPORT extern "C" __declspec(dllexport)
#else
#define DEVCORE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The client hands over a buffer it allocated (malloc; CoTaskMemAlloc on
// Windows) and never frees; the configuration is copied at once, so the
// buffer is released here, or every connection would leave one behind.
DEVCORE_EXPORT void connect(const char* config)
{
    try {
        devcore::startTunnel(config);
    } catch (...) {
    }
    devcore::releaseConfig(config);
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

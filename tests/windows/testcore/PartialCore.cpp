// A core that exports only "connect" and "getStatus": "close" and "getNetInfo"
// are missing, as in a core built from the wrong version of its sources.
#include <windows.h>
#include <objbase.h>

namespace {
bool connected = false;
}

extern "C" __declspec(dllexport) void connect(const char *config)
{
    connected = config && config[0] == '{';
    CoTaskMemFree(const_cast<char *>(config));
}

extern "C" __declspec(dllexport) const char *getStatus()
{
    return connected ? "connected" : "disconnected";
}

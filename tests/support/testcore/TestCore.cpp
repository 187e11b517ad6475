// A scriptable stand-in for the native tunnel core. Tests set its answers and
// read what it was given through testcore_set/testcore_get:
//
//   keys for testcore_set: "reset"; "status" (the getStatus text); "status_null"
//   ("1": getStatus returns a null pointer); "netinfo" (the getNetInfo text when
//   nothing is queued); "netinfo_push" (queue one answer); "netinfo_null";
//   "free_connect_buffer" ("1": release the connect buffer with free() at once,
//   as a core may; otherwise it is kept, as by a core still using it, and
//   released at the next connect or reset).
//   keys for testcore_get: "connect_calls", "close_calls", "status_calls",
//   "netinfo_calls", "last_config", "last_config_capacity" (usable size of the
//   last connect buffer).
//
// Built twice: complete, and without "close" (TESTCORE_WITHOUT_CLOSE).

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#define TESTCORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct State {
    std::string status = "disconnected";
    bool statusNull = false;
    std::string netInfo = "{}";
    std::deque<std::string> queued;
    bool netInfoNull = false;
    bool freeConnectBuffer = false;
    int connectCalls = 0;
    int closeCalls = 0;
    int statusCalls = 0;
    int netInfoCalls = 0;
    std::string lastConfig;
    std::size_t lastConfigCapacity = 0;
};

std::mutex mutex;
State state;
// The connect buffer kept while "in use": the core owns it once handed over.
char *keptBuffer = nullptr;

void releaseKeptBuffer()
{
    std::free(keptBuffer);
    keptBuffer = nullptr;
}
std::string statusAnswer;
std::string netInfoAnswer;
std::string getAnswer;

} // namespace

TESTCORE_EXPORT void connect(const char *config)
{
    std::lock_guard lock(mutex);
    ++state.connectCalls;
    state.lastConfig = config ? config : "";
    state.lastConfigCapacity = config ? malloc_usable_size(const_cast<char *>(config)) : 0;
    releaseKeptBuffer();
    if (state.freeConnectBuffer)
        std::free(const_cast<char *>(config));
    else
        keptBuffer = const_cast<char *>(config);
}

#ifndef TESTCORE_WITHOUT_CLOSE
TESTCORE_EXPORT void close()
{
    std::lock_guard lock(mutex);
    ++state.closeCalls;
}
#endif

TESTCORE_EXPORT const char *getStatus()
{
    std::lock_guard lock(mutex);
    ++state.statusCalls;
    if (state.statusNull)
        return nullptr;
    statusAnswer = state.status;
    return statusAnswer.c_str();
}

TESTCORE_EXPORT const char *getNetInfo()
{
    std::lock_guard lock(mutex);
    ++state.netInfoCalls;
    if (state.netInfoNull)
        return nullptr;
    if (!state.queued.empty()) {
        netInfoAnswer = state.queued.front();
        state.queued.pop_front();
    } else {
        netInfoAnswer = state.netInfo;
    }
    return netInfoAnswer.c_str();
}

TESTCORE_EXPORT void testcore_set(const char *key, const char *value)
{
    std::lock_guard lock(mutex);
    const std::string k = key ? key : "";
    const std::string v = value ? value : "";
    if (k == "reset") {
        state = State();
        releaseKeptBuffer();
    }
    else if (k == "status")
        state.status = v;
    else if (k == "status_null")
        state.statusNull = v == "1";
    else if (k == "netinfo")
        state.netInfo = v;
    else if (k == "netinfo_push")
        state.queued.push_back(v);
    else if (k == "netinfo_null")
        state.netInfoNull = v == "1";
    else if (k == "free_connect_buffer")
        state.freeConnectBuffer = v == "1";
}

TESTCORE_EXPORT const char *testcore_get(const char *key)
{
    std::lock_guard lock(mutex);
    const std::string k = key ? key : "";
    if (k == "connect_calls")
        getAnswer = std::to_string(state.connectCalls);
    else if (k == "close_calls")
        getAnswer = std::to_string(state.closeCalls);
    else if (k == "status_calls")
        getAnswer = std::to_string(state.statusCalls);
    else if (k == "netinfo_calls")
        getAnswer = std::to_string(state.netInfoCalls);
    else if (k == "last_config")
        getAnswer = state.lastConfig;
    else if (k == "last_config_capacity")
        getAnswer = std::to_string(state.lastConfigCapacity);
    else
        getAnswer.clear();
    return getAnswer.c_str();
}

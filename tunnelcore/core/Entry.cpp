// The process-wide driver behind the exported entry points, and the buffers
// their texts live in.

#include "Entry.h"

#include "Driver.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace tunnel::core::entry {
namespace {

// Tests shorten the helper polling of the loaded library through this.
constexpr const char *kStatsIntervalVariable = "CORVANET_TUNNELCORE_STATS_INTERVAL_MS";

DriverSettings settingsFromEnvironment()
{
    DriverSettings settings;
    if (const char *text = std::getenv(kStatsIntervalVariable); text && *text) {
        char *end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (*end == '\0' && value >= 10 && value <= 60000)
            settings.statsInterval = std::chrono::milliseconds(value);
    }
    return settings;
}

struct Core {
    Driver driver{settingsFromEnvironment()};
    std::mutex statusMutex;
    std::string statusBuffer;
    std::mutex netInfoMutex;
    std::string netInfoBuffer;
};

// Made at the first call, destroyed when the library is unloaded or the
// process ends: the driver then takes the tunnel down and stops its thread.
Core &core()
{
    static Core instance;
    return instance;
}

} // namespace

void connect(const char *config)
{
    core().driver.connect(config ? std::string(config) : std::string());
}

void close()
{
    core().driver.close();
}

const char *status()
{
    Core &c = core();
    std::string text = c.driver.status();
    std::lock_guard lock(c.statusMutex);
    c.statusBuffer = std::move(text);
    return c.statusBuffer.c_str();
}

const char *netInfo()
{
    Core &c = core();
    std::string text = c.driver.netInfo();
    std::lock_guard lock(c.netInfoMutex);
    c.netInfoBuffer = std::move(text);
    return c.netInfoBuffer.c_str();
}

} // namespace tunnel::core::entry

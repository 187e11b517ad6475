#pragma once

// What a bench program reads about its own process, so the minimal window and
// the client report alike: time since start, resident memory, CPU time and the
// libraries mapped. Plain C and POSIX, so the floor program pulls in nothing
// the client does not.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace corvanet::bench {

inline std::string readSmallFile(const char *path)
{
    std::string out;
    if (FILE *f = std::fopen(path, "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

inline double nowSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Milliseconds since the kernel started this process (/proc/self/stat field
// 22). Its unit is a clock tick, 10 ms here, so one reading can be up to a
// tick late.
inline double sinceProcessStartMs()
{
    const std::string stat = readSmallFile("/proc/self/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the command name start at field 3 (state).
    const char *p = stat.c_str() + close + 2;
    for (int field = 3; field < 22 && *p; ++field) {
        p = std::strchr(p, ' ');
        if (!p)
            return -1;
        ++p;
    }
    const double startTicks = std::strtod(p, nullptr);
    return nowSeconds(CLOCK_BOOTTIME) * 1000.0 - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Milliseconds since the launcher stamped CORVANET_BENCH_LAUNCHED_AT (seconds
// since the epoch with microseconds, as bash's EPOCHREALTIME gives it) right
// before starting this program: exact where /proc's tick is not. Without the
// stamp, the /proc figure.
inline double sinceLaunchMs()
{
    const char *stamp = std::getenv("CORVANET_BENCH_LAUNCHED_AT");
    if (!stamp || !*stamp)
        return sinceProcessStartMs();
    std::string text(stamp);
    for (char &c : text)
        if (c == ',') // a locale with a decimal comma
            c = '.';
    return (nowSeconds(CLOCK_REALTIME) - std::strtod(text.c_str(), nullptr)) * 1000.0;
}

// Resident set size in kB (VmRSS of /proc/self/status).
inline long residentKb()
{
    const std::string status = readSmallFile("/proc/self/status");
    const size_t at = status.find("VmRSS:");
    if (at == std::string::npos)
        return -1;
    return std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// User plus system CPU time of every thread of the process, in seconds.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Whether a mapped file's path contains `part` (/proc/self/maps).
inline bool libraryMapped(const char *part)
{
    return readSmallFile("/proc/self/maps").find(part) != std::string::npos;
}

// One "key value" line on stdout, the form scripts/bench.sh reads.
inline void report(const char *key, double value)
{
    std::printf("%s %.3f\n", key, value);
    std::fflush(stdout);
}

} // namespace corvanet::bench

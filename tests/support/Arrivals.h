/*
 * Collects the moment of each mark() under a mutex and turns the series into milliseconds between
 * neighbours.
 */
#pragma once

#include <QtGlobal>

#include <chrono>
#include <mutex>
#include <vector>

namespace corvanet::test {

// Arrival times of requests, taken on a test server's thread.
struct Arrivals {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> times;
    void mark()
    {
        std::lock_guard lock(mutex);
        times.push_back(std::chrono::steady_clock::now());
    }
    std::vector<qint64> gapsMs()
    {
        std::lock_guard lock(mutex);
        std::vector<qint64> out;
        // Starts at the second arrival, so three arrivals give two gaps, and one or none gives an
        // empty list.
        for (size_t i = 1; i < times.size(); ++i)
            out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count());
        return out;
    }
};

} // namespace corvanet::test

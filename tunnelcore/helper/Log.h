#pragma once
// The helper's own log: one line per event on stderr (the journal keeps it),
// and a bounded buffer of lines per session that the core collects.
// Nothing here ever receives a key.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tunnel::helper {

// Writes one line to stderr, control characters replaced, under a lock so
// lines of concurrent sessions do not interleave.
void logLine(const std::string &line);

// Makes a line safe to show: control characters become spaces and the
// length is capped.
std::string sanitizeLine(const std::string &line, std::size_t maxLength = 512);

class LogBuffer {
public:
    explicit LogBuffer(std::size_t capacity = 200) : capacity_(capacity) {}

    // Keeps the last `capacity` lines; counts what it had to drop.
    void add(const std::string &line);
    // The lines since the last call (with a note when some were dropped).
    std::vector<std::string> take();

private:
    std::mutex mutex_;
    std::deque<std::string> lines_;
    std::size_t capacity_;
    std::size_t dropped_ = 0;
};

} // namespace tunnel::helper

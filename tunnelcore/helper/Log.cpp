/*
 * Writes log lines to stderr and collects session lines in a bounded buffer. Both routes replace
 * control characters and cap the length first, so one call yields one line. Each has its own
 * mutex.
 */
#include "Log.h"

#include <cstdio>
#include <unistd.h>

namespace tunnel::helper {

namespace {
std::mutex stderrMutex;
}

std::string sanitizeLine(const std::string &line, std::size_t maxLength)
{
    std::string out = line.substr(0, maxLength);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    // The dots come on top of the cap, so a shortened line is up to three bytes longer than
    // maxLength.
    if (line.size() > maxLength)
        out += "...";
    return out;
}

void logLine(const std::string &line)
{
    const std::string text = sanitizeLine(line, 2048) + "\n";
    std::lock_guard lock(stderrMutex);
    std::size_t done = 0;
    // write may take only part of the text, so the loop continues from where it stopped. An error
    // ends it, and the rest of the line is lost.
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
}

void LogBuffer::add(const std::string &line)
{
    std::lock_guard lock(mutex_);
    lines_.push_back(sanitizeLine(line));
    while (lines_.size() > capacity_) {
        lines_.pop_front();
        ++dropped_;
    }
}

std::vector<std::string> LogBuffer::take()
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // After 203 lines with a capacity of 200, the result is a note about 3 dropped lines followed
    // by the 200 kept.
    if (dropped_)
        out.push_back("(" + std::to_string(dropped_) + " earlier lines dropped)");
    out.insert(out.end(), lines_.begin(), lines_.end());
    lines_.clear();
    dropped_ = 0;
    return out;
}

} // namespace tunnel::helper

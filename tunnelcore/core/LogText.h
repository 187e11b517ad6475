#pragma once
// Log lines that leave the core reach the client as JSON text and then its
// log files: they must be well-formed UTF-8 on one line and never carry a key.

#include <string>
#include <string_view>
#include <vector>

namespace tunnel::core {

// Invalid UTF-8 sequences become U+FFFD, control characters (line breaks
// included) become "?", so the text fits one log line.
std::string cleanLine(std::string_view text);

// Every occurrence of a non-empty secret becomes "******".
std::string withoutSecrets(std::string line, const std::vector<std::string> &secrets);

} // namespace tunnel::core

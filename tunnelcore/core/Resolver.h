#pragma once
// Turning host names into addresses, replaceable so that tests need no DNS.

#include <functional>
#include <string>
#include <vector>

namespace tunnel::core {

// The numeric addresses of `host` in the resolver's order, or none and why.
using Resolver = std::function<std::vector<std::string>(const std::string &host, std::string &error)>;

// The host's own resolver (getaddrinfo), both address families, no duplicates.
std::vector<std::string> resolveWithHost(const std::string &host, std::string &error);

} // namespace tunnel::core

#pragma once

#include "Common.h"

#include <string>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace devserver::log {

// One line (or block) on stdout, serialised between threads and flushed, so
// a parent process reading the pipe sees it at once.
void line(std::string_view source, std::string_view text);

// True for member and parameter names whose values must never be printed.
bool isSecretName(std::string_view name);

// A copy with secret values replaced by "******" and very long texts cut.
Json masked(const Json &value);

// The request summary: method, path, masked query and body, status, "code".
void request(std::string_view source, const httplib::Request &req, const httplib::Response &res);

} // namespace devserver::log

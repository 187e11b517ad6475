#pragma once

#include <string>

namespace corvanet::win {

// The system's message for a Win32 error code, without its trailing line
// break, followed by the code: "The specified module could not be found.
// (error 126)". Only the code when the system has no message for it.
std::wstring systemErrorText(unsigned long code);

} // namespace corvanet::win

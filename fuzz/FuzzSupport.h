#pragma once
// Shared by the fuzz targets. A target's invariants are checked with
// fuzzExpect: a broken one ends the run like a crash, so libFuzzer keeps the
// input, and the message says which rule broke.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace fuzzsupport {

[[noreturn]] inline void fuzzFailed(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "\n==== invariant broken: %s\n", what);
    if (!detail.empty())
        std::fprintf(stderr, "     %s\n", detail.c_str());
    std::abort();
}

inline void fuzzExpect(bool holds, const char *what, const std::string &detail = {})
{
    if (!holds)
        fuzzFailed(what, detail);
}

inline std::string_view bytesOf(const std::uint8_t *data, std::size_t size)
{
    return {reinterpret_cast<const char *>(data), size};
}

// Splits the input at the first occurrence of `separator` (a byte sequence
// that no seed needs inside a part): the parts feed parsers that take more
// than one text. Without it, everything is the first part.
inline std::pair<std::string_view, std::string_view> splitInput(std::string_view input, std::string_view separator)
{
    const auto at = input.find(separator);
    if (at == std::string_view::npos)
        return {input, {}};
    return {input.substr(0, at), input.substr(at + separator.size())};
}

} // namespace fuzzsupport

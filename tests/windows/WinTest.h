#pragma once

// A small test harness for the Windows platform code: Qt is not available in
// the cross build, and the programs run under Wine with nothing beside them.
//
//   WT_TEST(registryValuesRoundTrip) { WT_CHECK(...); WT_CHECK_EQ(a, b); }
//
// A program runs every test it holds, or only those named on its command line,
// and exits with 1 when any failed.

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace wintest {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Case {
    const char *name;
    void (*run)();
};

std::vector<Case> &cases();

struct Registrar {
    Registrar(const char *name, void (*run)()) { cases().push_back({name, run}); }
};

// Printable forms for failure messages; wide text is shown as UTF-8.
std::string show(const std::wstring &value);
std::string show(const std::string &value);
std::string show(const wchar_t *value);
std::string show(const char *value);
std::string show(bool value);
template<typename T>
std::string show(const T &value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

[[noreturn]] void fail(const char *file, int line, const std::string &what);

} // namespace wintest

#define WT_TEST(name)                                                                                                \
    static void name();                                                                                              \
    static const ::wintest::Registrar name##_registrar(#name, &name);                                               \
    static void name()

#define WT_CHECK(cond)                                                                                               \
    do {                                                                                                             \
        if (!(cond))                                                                                                 \
            ::wintest::fail(__FILE__, __LINE__, "check failed: " #cond);                                             \
    } while (0)

#define WT_CHECK_EQ(actual, expected)                                                                                \
    do {                                                                                                             \
        const auto &wt_a = (actual);                                                                                 \
        const auto &wt_e = (expected);                                                                               \
        if (!(wt_a == wt_e))                                                                                         \
            ::wintest::fail(__FILE__, __LINE__,                                                                      \
                            std::string(#actual " == " #expected ": got ") + ::wintest::show(wt_a) + ", expected "  \
                                + ::wintest::show(wt_e));                                                            \
    } while (0)


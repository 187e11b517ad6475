#include "WinTest.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>

namespace wintest {

std::vector<Case> &cases()
{
    static std::vector<Case> all;
    return all;
}

std::string show(const std::wstring &value)
{
    if (value.empty())
        return "\"\"";
    const int n = WideCharToMultiByte(CP_UTF8, 0, value.data(), int(value.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, value.data(), int(value.size()), out.data(), n, nullptr, nullptr);
    return '"' + out + '"';
}

std::string show(const std::string &value)
{
    return '"' + value + '"';
}

std::string show(const wchar_t *value)
{
    return value ? show(std::wstring(value)) : std::string("(null)");
}

std::string show(const char *value)
{
    return value ? show(std::string(value)) : std::string("(null)");
}

std::string show(bool value)
{
    return value ? "true" : "false";
}

void fail(const char *file, int line, const std::string &what)
{
    throw Failure(std::string(file) + ":" + std::to_string(line) + ": " + what);
}

} // namespace wintest

int main(int argc, char **argv)
{
    int failed = 0;
    int ran = 0;
    for (const wintest::Case &c : wintest::cases()) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i)
            wanted = wanted || std::strcmp(argv[i], c.name) == 0;
        if (!wanted)
            continue;
        ++ran;
        try {
            c.run();
            std::printf("PASS   %s\n", c.name);
        } catch (const std::exception &e) {
            ++failed;
            std::printf("FAIL   %s\n       %s\n", c.name, e.what());
        }
        std::fflush(stdout);
    }
    std::printf("%d of %d passed\n", ran - failed, ran);
    return failed == 0 && ran > 0 ? 0 : 1;
}

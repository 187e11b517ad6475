/*
 * Maps short test names to runner functions and hands control to the one named on the command
 * line. The map fills during static initialisation, when each use of the runner macros registers
 * its class, and is only read once arguments are handled. The runner's return value becomes the
 * result of the dispatch.
 */
#include "support/TestMain.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace corvanet::test {
namespace {

std::map<std::string, TestRunner> &registry()
{
    // Built on the first call, so a registration from another source file's static initialiser
    // finds a live map whatever the initialisation order.
    static std::map<std::string, TestRunner> runners;
    return runners;
}

// ".../tst_config.cpp" -> "config"
std::string nameOf(const char *sourceFile)
{
    std::string name(sourceFile);
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    // Searching backwards from position 0 can match only at the start, so "tst_config" becomes
    // "config" but "my_tst_x" stays whole.
    if (name.rfind("tst_", 0) == 0)
        name.erase(0, 4);
    return name;
}

void printNames(std::FILE *to)
{
    for (const auto &[name, run] : registry())
        std::fprintf(to, "  %s\n", name.c_str());
}

} // namespace

bool registerTestProgram(const char *sourceFile, TestRunner run)
{
    const std::string name = nameOf(sourceFile);
    if (!registry().emplace(name, run).second) {
        // Two files with one name would silently shadow each other.
        std::fprintf(stderr, "test program registered twice: %s\n", name.c_str());
        std::abort();
    }
    return true;
}

int runRegisteredTest(int argc, char **argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--list") == 0) {
        std::fprintf(argc < 2 ? stderr : stdout, "usage: %s <test> [QtTest options]\ntests:\n", argv[0]);
        printNames(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const auto it = registry().find(argv[1]);
    if (it == registry().end()) {
        std::fprintf(stderr, "no test named %s; tests:\n", argv[1]);
        printNames(stderr);
        return 2;
    }
    // The class sees the program name followed by its own options.
    std::vector<char *> args;
    args.push_back(argv[0]);
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    // Keeps argv's closing null, which the count leaves out: "prog config -v2" has argc 3 and
    // passes on 2 with {prog, -v2, null}.
    args.push_back(nullptr);
    return it->second(argc - 1, args.data());
}

} // namespace corvanet::test

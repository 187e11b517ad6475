// tunnel-holder LIBRARY CONFIG_FILE: a minimal process that holds a tunnel the
// way the client does (library loaded at run time, "connect" with a
// configuration, polls), so tests can kill it with SIGKILL while connected and
// watch what the privileged side cleans up. Prints one line per poll:
// "<status>\t<getNetInfo JSON>".
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tunnel-holder LIBRARY CONFIG_FILE\n");
        return 2;
    }
    void *lib = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "tunnel-holder: %s\n", ::dlerror());
        return 2;
    }
    using Connect = void (*)(const char *);
    using Text = const char *(*)();
    const auto connect = reinterpret_cast<Connect>(::dlsym(lib, "connect"));
    const auto status = reinterpret_cast<Text>(::dlsym(lib, "getStatus"));
    const auto netInfo = reinterpret_cast<Text>(::dlsym(lib, "getNetInfo"));
    if (!connect || !status || !netInfo) {
        std::fprintf(stderr, "tunnel-holder: an entry point is missing\n");
        return 2;
    }
    std::ifstream in(argv[2]);
    std::stringstream config;
    config << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "tunnel-holder: cannot read %s\n", argv[2]);
        return 2;
    }
    // As the client does: a malloc'd copy, which the core takes over.
    const std::string text = config.str();
    auto *buffer = static_cast<char *>(std::malloc(text.size() + 1));
    if (!buffer)
        return 2;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    connect(buffer);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string s = status();
        std::printf("%s\t%s\n", s.c_str(), netInfo());
        std::fflush(stdout);
    }
}

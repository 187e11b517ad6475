// The built libcore.so as the client loads it: exactly the four entry
// points, texts that are never null and always JSON, a tunnel driven through
// them against a stand-in helper, and unloading that takes the tunnel down
// and leaves no thread behind.

#include "BackendConfig.h"
#include "FakeHelper.h"
#include "support/HandedOverBuffer.h"
#include "support/TestMain.h"
#include "tunnel/SocketFixtures.h"

#include <QtTest>

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>

#include <fstream>
#include <set>

using namespace tunneltest;
using corvanet::test::handOverCopy;
using namespace std::chrono_literals;

namespace {

const std::string kLibcorePath = std::string(CORVANET_TEST_BINARY_DIR) + "/tunnel/libcore/bin/libcore.so";

// The names of the symbols a shared object defines for others to use.
std::set<std::string> exportedSymbols(const std::string &path)
{
    // The file is read as plain bytes, without loading it. Anything too short or not a 64-bit ELF
    // file gives an empty set, which then fails the caller's comparison.
    std::ifstream file(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr))
        return names;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return names;
    // Section headers lie e_shentsize bytes apart: with entries of 64 bytes, header 2 starts 128
    // bytes after e_shoff. They are copied out because the image gives no promise of alignment.
    auto section = [&](std::size_t i) {
        Elf64_Shdr s;
        std::memcpy(&s, image.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
        return s;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM)
            continue;
        // The sh_link of a symbol table is the index of the section that holds its names.
        const Elf64_Shdr strings = section(symbols.sh_link);
        // The number of symbols follows from the section size: 240 bytes with entries of 24 bytes
        // are 10 symbols.
        for (std::size_t k = 0; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + symbols.sh_offset + k * sizeof symbol, sizeof symbol);
            const int binding = ELF64_ST_BIND(symbol.st_info);
            // Undefined entries are what the library imports from others, and local ones cannot be
            // linked against, so neither counts as exported.
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE))
                continue;
            // st_name is an offset into the string section, where each name ends with a null byte.
            names.insert(image.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

int threadCount()
{
    // The kernel lists one directory per thread, named by its number. With the entries ".", ".."
    // and "1234" the count is 1; if the folder cannot be opened it is 0.
    int count = 0;
    if (DIR *tasks = ::opendir("/proc/self/task")) {
        while (const dirent *entry = ::readdir(tasks))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(tasks);
    }
    return count;
}

using ConnectFn = void (*)(const char *);
using CloseFn = void (*)();
using TextFn = const char *(*)();

} // namespace

// The library handle and the four function pointers are shared by the tests. A test calls load()
// before it uses any of the pointers, and cleanup() closes whatever it leaves open.
class LibcoreTest : public QObject {
    Q_OBJECT

    void *library_ = nullptr;
    // The four pointers lead into the loaded library. unload() does not reset them, so they may be
    // called only between load() and unload().
    ConnectFn connect_ = nullptr;
    CloseFn close_ = nullptr;
    TextFn getStatus_ = nullptr;
    TextFn getNetInfo_ = nullptr;

    bool load()
    {
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test.
        // RTLD_LOCAL keeps the library's "connect" and "close", which share their names with C
        // library functions, out of later symbol lookups.
        library_ = ::dlopen(kLibcorePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library_) {
            qWarning("%s", ::dlerror());
            return false;
        }
        connect_ = reinterpret_cast<ConnectFn>(::dlsym(library_, "connect"));
        close_ = reinterpret_cast<CloseFn>(::dlsym(library_, "close"));
        getStatus_ = reinterpret_cast<TextFn>(::dlsym(library_, "getStatus"));
        getNetInfo_ = reinterpret_cast<TextFn>(::dlsym(library_, "getNetInfo"));
        // One missing entry point is enough for false. The library then stays open until
        // cleanup().
        return connect_ && close_ && getStatus_ && getNetInfo_;
    }

    void unload()
    {
        // The check lets cleanup() run after a test that has already unloaded the library itself.
        if (library_)
            ::dlclose(library_);
        library_ = nullptr;
    }

    std::string status() const
    {
        const char *text = getStatus_();
        // A null text becomes a visible word, so the comparison fails with a readable message;
        // building a string from a null pointer is undefined.
        return text ? text : "<null>";
    }

private slots:
    void initTestCase()
    {
        // Nothing here may reach the desktop's settings or a real helper.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("CORVANET_TUNNELCORE_STATS_INTERVAL_MS", "20", 1);
        QVERIFY2(QFile::exists(QString::fromStdString(kLibcorePath)), kLibcorePath.c_str());
    }

    // Qt Test calls this after each test function, also after a failed one.
    void cleanup() { unload(); }

    void exportsExactlyTheFourEntryPoints()
    {
        // Whole sets are compared, so an additional exported symbol fails the test just as a
        // missing one does.
        QCOMPARE(exportedSymbols(kLibcorePath), std::set<std::string>({"close", "connect", "getNetInfo", "getStatus"}));
    }

    void drivenThroughTheEntryPoints()
    {
        FakeHelper helper;
        QVERIFY(helper.listening());
        ::setenv("CORVANET_TUNNEL_HELPER_SOCKET", helper.path().c_str(), 1);
        // Counted with the helper already listening and the library not yet loaded, so the
        // difference later on is down to the library.
        const int threadsBefore = threadCount();
        QVERIFY(load());

        QCOMPARE(QString::fromStdString(status()), QString("disconnected"));
        std::string logs;
        // Each call adds its log text to logs, so a line reported a few polls before the awaited
        // status can still be found afterwards.
        auto poll = [&] {
            const char *text = getNetInfo_();
            if (!text)
                return nlohmann::json();
            nlohmann::json info = nlohmann::json::parse(text, nullptr, false);
            if (info.is_object())
                logs += info.value("log", std::string()) + "\n";
            return info;
        };
        const nlohmann::json idle = poll();
        QVERIFY(idle.is_object());
        for (const char *member : {"status", "sent", "received", "duration"})
            QVERIFY2(idle.contains(member) && idle[member].is_string(), member);

        // A text stays as it was while the other getter is called.
        const char *statusText = getStatus_();
        const std::string statusCopy = statusText;
        getNetInfo_();
        QCOMPARE(std::string(statusText), statusCopy);

        // The rejected configuration comes first, so the connection that follows also shows that
        // "invalid" does not block a new attempt.
        connect_(handOverCopy("{ not json"));
        QVERIFY(waitUntil([&] { return poll().value("status", "") == "invalid"; }));
        QVERIFY2(logs.find("invalid configuration: configuration: not valid JSON") != std::string::npos, logs.c_str());

        const std::string config = backendConfig().dump();
        connect_(handOverCopy(config));
        QVERIFY(waitUntil([&] { return poll().value("status", "") == "connected"; }));
        close_();
        QVERIFY(waitUntil([&] { return poll().value("status", "") == "disconnected"; }));
        // Only the first and last operations are pinned; what the helper is asked in between is
        // left open.
        const auto first = helper.ops(1);
        QCOMPARE(QString::fromStdString(first.front()), QString("up"));
        QCOMPARE(QString::fromStdString(first.back()), QString("down"));

        // Unloading with a tunnel up takes it down and stops every thread.
        connect_(handOverCopy(config));
        // Waiting for "connected" makes sure that unloading meets a running tunnel and not one
        // still being set up.
        QVERIFY(waitUntil([&] { return poll().value("status", "") == "connected"; }));
        unload();
        // Once the connection is closed no further request can arrive on it, so the last operation
        // read next is final.
        QVERIFY(waitUntil([&] { return helper.openConnections() == 0; }));
        QCOMPARE(QString::fromStdString(helper.ops(2).back()), QString("down"));
        // A thread that has been joined can remain listed by the kernel for a moment, so the count
        // is given time to fall.
        QVERIFY2(waitUntil([&] { return threadCount() == threadsBefore; }),
                 qPrintable(QString("%1 threads, %2 before").arg(threadCount()).arg(threadsBefore)));
        ::unsetenv("CORVANET_TUNNEL_HELPER_SOCKET");
    }

    // The client never frees the buffer it hands to "connect": the core
    // copies the configuration and releases it, valid or not, or every
    // connection leaves one behind.
    void connectReleasesTheBufferItIsHanded()
    {
        FakeHelper helper;
        QVERIFY(helper.listening());
        ::setenv("CORVANET_TUNNEL_HELPER_SOCKET", helper.path().c_str(), 1);
        QVERIFY(load());
        for (const std::string &config : {backendConfig().dump(), std::string("{ not json")}) {
            // After connect_ only the address of the buffer is used, to look up whether it was
            // released; its contents must not be read again.
            char *buffer = corvanet::test::handOverWatchedCopy(config);
            QVERIFY(!corvanet::test::wasReleased(buffer));
            connect_(buffer);
            // Checked right after the call, with no waiting: the buffer has to be released by the
            // time connect returns.
            QVERIFY2(corvanet::test::wasReleased(buffer), config.c_str());
            close_();
        }
        unload();
        ::unsetenv("CORVANET_TUNNEL_HELPER_SOCKET");
    }

    // A missing helper ends in the same "invalid" status as a malformed configuration, so the log
    // line is needed to tell the two apart.
    void absentHelperThroughTheEntryPoints()
    {
        char pattern[] = "/tmp/corvanet-libcore-XXXXXX";
        // A freshly made folder guarantees that no socket of the chosen name exists.
        QVERIFY(::mkdtemp(pattern));
        const std::string folder = pattern;
        // Removes the folder on every way out of the test. rmdir is enough, since nothing is ever
        // created inside.
        struct Cleanup {
            std::string folder;
            ~Cleanup() { ::rmdir(folder.c_str()); }
        } cleanup{folder};
        const std::string path = folder + "/missing.sock";
        ::setenv("CORVANET_TUNNEL_HELPER_SOCKET", path.c_str(), 1);
        QVERIFY(load());
        const std::string config = backendConfig().dump();
        connect_(handOverCopy(config));
        std::string logs;
        QVERIFY(waitUntil([&] {
            nlohmann::json info = nlohmann::json::parse(getNetInfo_(), nullptr, false);
            logs += info.value("log", std::string());
            return info.value("status", "") == "invalid";
        }));
        QVERIFY2(logs.find("tunnel helper not available at " + path) != std::string::npos, logs.c_str());
        // Both getters have to agree on the final status.
        QCOMPARE(QString::fromStdString(status()), QString("invalid"));
        ::unsetenv("CORVANET_TUNNEL_HELPER_SOCKET");
    }
};

CORVANET_TEST_APPLESS_MAIN(LibcoreTest)
#include "tst_libcore.moc"

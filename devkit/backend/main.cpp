// corvanet-devserver: the stand-in backend, access servers and messenger
// pages the client is developed and tested against. Loopback only.
#include "Devserver.h"
#include "Log.h"

#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <thread>

using namespace devserver;

namespace {

// The %FAULTS% mark is a placeholder that usage() replaces. It has to stay in the text: usage()
// hands the result of find() straight to replace(), which throws std::out_of_range when the mark
// is gone.
const char *kUsage = R"(usage: corvanet-devserver [options]
  --host ADDR            listen address; loopback only (default 127.0.0.1)
  --port N               backend HTTPS port (default 18443); 0 picks free ports
                         for the backend and every line
  --data-dir DIR         certificates, keys, uploads, update package, ready.json
                         (default ./devkit-data)
  --seed FILE            seed data (default: devkit/backend/seed.json)
  --update-mode MODE     none | optional | forced (overrides the seed)
  --update-rate N        update download pace in bytes per second, 0 = unpaced
  --update-package FILE  ship this package (e.g. build/package/corvanet_*.deb) in the
                         update archive, signed, instead of the small stand-in
  --access-lifetime S    access token lifetime in seconds (overrides the seed)
  --messenger-autoscan MS  messenger pages simulate the scan by themselves
  --tunnel MODE          real WireGuard peers for the lines: auto (when run as
                         root; default), on (fail without them) or off
  --wireguard-go PATH    the WireGuard engine (default /usr/bin/wireguard-go)
  --fault KIND:PATH[@SN] spoil every answer on PATH ("/proxy/..." on the
                         backend, "/allocate", "/secondAuth", "/release" on
                         the lines, or only line SN); repeatable. KIND: %FAULTS%
  --help
)";

// Takes the fault names from faultNames(), as the --fault error in parse() does, so the help and
// that error list the same kinds.
std::string usage()
{
    std::string text = kUsage;
    const std::string mark = "%FAULTS%";
    text.replace(text.find(mark), mark.size(), faultNames());
    return text;
}

// Ends the process with status 2, which main() also returns for seed, data directory, certificate
// and tunnel failures; 3 is kept for servers that cannot listen or accept. Because it never
// returns, number() and the value lambda in parse() need no result after calling it.
[[noreturn]] void usageError(const std::string &msg)
{
    std::cerr << "corvanet-devserver: " << msg << "\n\n" << usage();
    std::exit(2);
}

// Both limits are inclusive. std::stoll throws on text without a number and on overflow; both are
// swallowed here and end in the same usage error as a value out of range.
long long number(const std::string &opt, const std::string &text, long long min, long long max)
{
    try {
        std::size_t used = 0;
        const long long n = std::stoll(text, &used);
        // Comparing used with the length refuses trailing text: "80x" parses as 80, but only 2 of
        // its 3 characters were used.
        if (used == text.size() && n >= min && n <= max)
            return n;
    } catch (const std::exception &) {
    }
    usageError(opt + " needs a whole number between " + std::to_string(min) + " and " + std::to_string(max));
}

// realpath() only resolves paths that exist; any other path comes back unchanged. That is why
// callers create or check the path first when they depend on an absolute result.
std::string absolute(const std::string &path)
{
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    return path;
}

std::string exeDir()
{
    char buf[PATH_MAX];
    // readlink() does not end the text with a zero byte, so the string below is built from the
    // returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string p(buf, static_cast<std::size_t>(n));
    return p.substr(0, p.rfind('/'));
}

bool exists(const std::string &path)
{
    // True for directories and other file types as well, since only the success of stat() counts.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

Options parse(int argc, char **argv)
{
    // Options are read left to right. A repeated option overwrites its earlier value, except
    // --fault, which adds a rule each time. --help exits at once, so whatever follows it is not
    // checked.
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference and moves it forward, so the loop continues behind the value.
        // The next argument is taken whatever it looks like: "--host --port" makes "--port" the
        // host.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << usage();
            std::exit(0);
        } else if (a == "--host") {
            o.host = value();
        } else if (a == "--port") {
            // The range check comes before the cast, so the number always fits an int. 0 passes on
            // purpose and means a free port, see bindServer().
            o.port = static_cast<int>(number(a, value(), 0, 65535));
        } else if (a == "--data-dir") {
            o.dataDir = value();
        } else if (a == "--seed") {
            o.seedPath = value();
        } else if (a == "--update-mode") {
            o.updateMode = value();
            if (o.updateMode != "none" && o.updateMode != "optional" && o.updateMode != "forced")
                usageError("--update-mode must be none, optional or forced");
        } else if (a == "--update-package") {
            o.updatePackage = value();
            if (o.updatePackage.empty())
                usageError("--update-package needs a file");
        } else if (a == "--update-rate") {
            o.updateRate = number(a, value(), 0, 1LL << 40);
        } else if (a == "--access-lifetime") {
            // The upper limit is one year, 31536000 seconds.
            o.accessLifetime = number(a, value(), 1, 365LL * 24 * 3600);
        } else if (a == "--messenger-autoscan") {
            o.messengerAutoScanMs = static_cast<int>(number(a, value(), 0, 600000));
        } else if (a == "--tunnel") {
            o.tunnel = value();
            if (o.tunnel != "auto" && o.tunnel != "on" && o.tunnel != "off")
                usageError("--tunnel must be auto, on or off");
        } else if (a == "--wireguard-go") {
            o.wireguardGo = value();
        } else if (a == "--fault") {
            const std::string given = value();
            const auto colon = given.find(':');
            // Without a colon the kind is nullopt, so that case ends in the same error as an
            // unknown kind. Past the check below, colon is therefore a real position and colon + 1
            // is where the path starts.
            const auto kind = colon == std::string::npos ? std::nullopt : faultKindFrom(given.substr(0, colon));
            if (!kind)
                usageError("--fault needs KIND:PATH[@SN] with KIND one of " + faultNames());
            Faults::Rule rule;
            rule.kind = *kind;
            rule.path = given.substr(colon + 1);
            // Splits at the first '@': "/allocate@L1" gives path "/allocate" and line "L1". The
            // line has to be copied out before resize() cuts the path. Whether the seed has such a
            // line is checked in main(), once the seed is loaded.
            if (const auto at = rule.path.find('@'); at != std::string::npos) {
                rule.line = rule.path.substr(at + 1);
                rule.path.resize(at);
            }
            // Checked after the cut, so that "@L1", which leaves an empty path, is refused too.
            if (rule.path.empty() || rule.path[0] != '/')
                usageError("--fault: the path must begin with /");
            o.faults.push_back(rule);
        } else {
            usageError("unknown option " + a);
        }
    }
    // These checks wait until all arguments are read, so they judge the final values whatever the
    // order of the options.
    if (!isLoopbackHost(o.host))
        usageError("--host must be a loopback address (127.x.x.x, ::1 or localhost); refusing " + o.host);
    // With the numeric address the bind does not depend on how the name resolves; main() does the
    // same for the hosts of the lines.
    if (o.host == "localhost")
        o.host = "127.0.0.1";
    if (!o.updatePackage.empty()) {
        if (!exists(o.updatePackage))
            usageError("--update-package: no such file " + o.updatePackage);
        o.updatePackage = absolute(o.updatePackage);
    }
    if (o.seedPath.empty()) {
        // The source copy wins so edits apply without a rebuild.
        o.seedPath = CORVANET_DEVSERVER_SOURCE_SEED;
        // The fallback lies beside the executable, not in the working directory. It is not checked
        // here; loadSeed() in main() gets the path as it is.
        if (!exists(o.seedPath))
            o.seedPath = exeDir() + "/devkit/seed.json";
    }
    return o;
}

// Binds to the given port, or to a free one for 0; the bound port or -1.
int bindServer(httplib::Server &server, const std::string &host, int port)
{
    // The two httplib calls report differently: bind_to_any_port() returns the port it got or -1,
    // bind_to_port() only success or failure. Both are brought to one form here, and callers treat
    // 0 or less as failure.
    if (port == 0)
        return server.bind_to_any_port(host);
    return server.bind_to_port(host, port) ? port : -1;
}

} // namespace

int main(int argc, char **argv)
{
    // Signals are taken by sigwait below, never by a handler, so every
    // thread started from here on inherits the blocked set.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // With SIGHUP in the set, a closed terminal leads through the same orderly stop as Ctrl-C,
    // including the removal of the ready file.
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Options options = parse(argc, argv);

    Seed seed;
    try {
        seed = loadSeed(options.seedPath);
    } catch (const std::exception &e) {
        std::cerr << "corvanet-devserver: seed " << options.seedPath << ": " << e.what() << "\n";
        return 2;
    }
    // --port 0 also clears the ports the seed gives the lines, so bindServer() picks a free one
    // for each; setLinePort() later records the real one.
    if (options.port == 0)
        for (auto &l : seed.lines)
            l.port = 0;
    // A misspelled line would otherwise give a rule that matches no line. Rules without a line
    // skip this check.
    for (const auto &rule : options.faults)
        if (!rule.line.empty() && std::none_of(seed.lines.begin(), seed.lines.end(),
                                               [&](const LineSeed &l) { return l.sn == rule.line; }))
            usageError("--fault names line " + rule.line + ", which the seed does not have");

    // An existing directory is the normal case on a second run and keeps its mode; 0700 applies
    // only to a new one. Only the last path component is created, so the parent has to exist.
    if (::mkdir(options.dataDir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::cerr << "corvanet-devserver: cannot create " << options.dataDir << "\n";
        return 2;
    }
    // Must follow mkdir(), because absolute() cannot resolve a directory that is not there yet.
    options.dataDir = absolute(options.dataDir);
    const std::string readyPath = options.dataDir + "/ready.json";
    ::unlink(readyPath.c_str()); // a stale file must not announce a dead server

    log::line("devserver", "seed " + absolute(options.seedPath) + ", data " + options.dataDir);
    // The seed is moved away here; the code below reads it through dev.seed(). Declared before the
    // servers, dev is destroyed after them, and so outlives the servers it registers handlers on.
    Devserver dev(options, std::move(seed));
    try {
        dev.prepare();
    } catch (const std::exception &e) {
        std::cerr << "corvanet-devserver: " << e.what() << "\n";
        return 2;
    }

    // From the main thread: the engines end with the thread that started them.
    if (const std::string e = dev.startTunnelPeers(); !e.empty()) {
        std::cerr << "corvanet-devserver: " << e << "\n";
        return 2;
    }
    // Unlike a failure of the tunnel peers, this one is only logged and the startup goes on.
    if (const std::string e = dev.startHandshakes(); !e.empty())
        log::line("devserver", e);
    const auto &id = dev.serverIdentity();
    httplib::SSLServer backend(id.certPath.c_str(), id.keyPath.c_str());
    if (!backend.is_valid()) {
        std::cerr << "corvanet-devserver: cannot load the server certificate\n";
        return 2;
    }
    // Headers and body go out as separate writes; without this, Nagle's
    // algorithm holds the body back for the client's delayed ACK (40 ms).
    backend.set_tcp_nodelay(true);
    dev.registerBackend(backend);
    // Binding and accepting are separate steps: ports are bound here and below, and
    // listen_after_bind() starts later. So every real port is known before readyInfo() is written
    // out.
    const int port = bindServer(backend, options.host, options.port);
    if (port <= 0) {
        std::cerr << "corvanet-devserver: cannot listen on " << options.host << ":" << options.port
                  << " (in use? try --port 0)\n";
        return 3;
    }
    dev.setBackendPort(port);

    // The threads below hold references to the elements of this vector, so it must not grow or
    // shrink once they have started.
    std::vector<std::unique_ptr<httplib::SSLServer>> lines;
    for (std::size_t i = 0; i < dev.seed().lines.size(); ++i) {
        const auto &line = dev.seed().lines[i];
        const auto &lid = dev.lineIdentity(i);
        auto server = std::make_unique<httplib::SSLServer>(lid.certPath.c_str(), lid.keyPath.c_str());
        server->set_tcp_nodelay(true);
        dev.registerAccessServer(*server, i);
        const std::string host = line.host == "localhost" ? "127.0.0.1" : line.host;
        const int p = bindServer(*server, host, line.port);
        if (p <= 0) {
            std::cerr << "corvanet-devserver: line " << line.sn << " cannot listen on " << host << ":" << line.port
                      << " (in use? try --port 0)\n";
            // A plain return is enough here, because no listen thread has been started yet.
            return 3;
        }
        dev.setLinePort(i, p);
        lines.push_back(std::move(server));
    }

    std::vector<std::thread> threads;
    // listen_after_bind() blocks until its server is stopped, so each server needs a thread of its
    // own.
    threads.emplace_back([&backend] { backend.listen_after_bind(); });
    for (auto &s : lines)
        threads.emplace_back([&s] { s->listen_after_bind(); });
    // Ready only once every server accepts: a stop() that comes before a
    // server's thread has entered its loop is lost, and that server would
    // then wait in accept() for good and never let the process end.
    const auto allRunning = [&] {
        if (!backend.is_running())
            return false;
        for (const auto &s : lines)
            if (!s->is_running())
                return false;
        return true;
    };
    // Without a limit the loop would never end if one server's thread has already returned, since
    // is_running() then stays false.
    const auto startLimit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!allRunning()) {
        if (std::chrono::steady_clock::now() > startLimit) {
            // A server that ended at once (it cannot accept): stop the rest.
            std::cerr << "corvanet-devserver: a server did not start accepting\n";
            backend.stop();
            for (auto &s : lines)
                s->stop();
            // The threads must be joined before returning: destroying a std::thread that is still
            // joinable terminates the process.
            for (auto &t : threads)
                t.join();
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Comes after the wait above, so whoever finds the file can connect to every server at once.
    writeFileAtomic(readyPath, dev.readyInfo().dump(2) + "\n", 0644);
    log::line("devserver", dev.banner());
    log::line("devserver", "ready file " + readyPath + "; Ctrl-C stops");

    int sig = 0;
    // Relies on the signals being blocked at the top of main(). One that arrives during startup
    // stays pending and is taken here at once, so an early Ctrl-C still goes through the full
    // stop.
    sigwait(&stopSignals, &sig);
    log::line("devserver", std::string("stopping on ") + ::strsignal(sig));
    // Raised before the servers are stopped and joined, so code that watches the flag can see it
    // while the joins still wait.
    stopping() = true;
    backend.stop();
    for (auto &s : lines)
        s->stop();
    for (auto &t : threads)
        t.join();
    ::unlink(readyPath.c_str());
    log::line("devserver", "stopped");
    return 0;
}

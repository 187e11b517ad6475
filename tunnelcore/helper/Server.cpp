/*
 * Listens on a Unix stream socket and serves each accepted connection on its own thread, reading
 * newline-terminated requests and sending back answers. open() must succeed before run(), which
 * polls the listener and calls accept(); that starts serve() in a worker. One eventfd carries the
 * stop signal to run() and to the workers, and reapWorkers() joins the threads that have finished,
 * or all of them on shutdown. Workers use the server's members, so they must be joined before it
 * is destroyed.
 */
#include "Server.h"

#include "Connection.h"
#include "Log.h"
#include "Routing.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tunnel::helper {

namespace {

std::string errnoText(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// Creates the socket's folder (and missing parents) readable by everyone.
std::string makeFolder(const std::string &socketPath)
{
    const auto slash = socketPath.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return {};
    const std::string folder = socketPath.substr(0, slash);
    // Makes one level at a time: for /run/a/sock the folder is /run/a, and mkdir is called for
    // /run and then for /run/a. Starting at 1 skips the leading slash.
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return errnoText("create " + part);
    }
    // EEXIST above also covers a plain file of that name, so the last level is checked here.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return folder + " is not a folder";
    return {};
}

bool fillAddress(const std::string &path, sockaddr_un &addr)
{
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    // The terminating null must fit as well: with the 108 bytes sun_path has on Linux, the longest
    // path accepted is 107 bytes.
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

int socketFromActivation()
{
    const char *pid = std::getenv("LISTEN_PID");
    const char *fds = std::getenv("LISTEN_FDS");
    // LISTEN_PID guards against variables inherited from another process. Only the first passed
    // descriptor is used, however many LISTEN_FDS counts.
    if (!pid || !fds || std::strtol(pid, nullptr, 10) != long(::getpid()) || std::strtol(fds, nullptr, 10) < 1)
        return -1;
    // Not for the engines we start.
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    constexpr int kFirst = 3; // SD_LISTEN_FDS_START
    int type = 0;
    int listening = 0;
    socklen_t len = sizeof(type);
    // The descriptor is accepted only as a stream socket that is already listening, since open()
    // takes it over without calling bind or listen.
    if (::getsockopt(kFirst, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
        return -1;
    len = sizeof(listening);
    if (::getsockopt(kFirst, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening)
        return -1;
    ::fcntl(kFirst, F_SETFD, FD_CLOEXEC);
    return kFirst;
}

Server::Server(ServerOptions options) : options_(std::move(options)) {}

// Joins the workers before members they use, such as registry_ and stopEvent_, are destroyed. The
// socket file is removed only if this object bound it, so one handed over by systemd stays.
Server::~Server()
{
    stop();
    reapWorkers(true);
    if (ownsSocketFile_)
        ::unlink(options_.socketPath.c_str());
}

std::string Server::open()
{
    stopEvent_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stopEvent_)
        return errnoText("eventfd");
    // Done before the listenFd shortcut, so a socket-activated helper cleans up too, and before a
    // session of this server can take a slot whose table or priorities are still occupied.
    if (options_.removeStale) {
        sys::Netlink nl;
        if (auto e = nl.open(); !e.empty())
            return e;
        if (const int removed = removeStale(nl))
            logLine("removed " + std::to_string(removed) + " rule(s) and route(s) left by an earlier helper");
    }
    if (options_.listenFd >= 0) {
        listener_.reset(options_.listenFd);
        options_.listenFd = -1;
        return {};
    }
    sockaddr_un addr{};
    if (!fillAddress(options_.socketPath, addr))
        return "bad socket path: " + options_.socketPath;
    if (auto e = makeFolder(options_.socketPath); !e.empty())
        return e;
    struct stat st {};
    if (::lstat(options_.socketPath.c_str(), &st) == 0) {
        // Only ever remove a socket, and only one nobody answers on.
        if (!S_ISSOCK(st.st_mode))
            return options_.socketPath + " exists and is not a socket";
        // A successful connect proves a live listener, so the file is left alone. Otherwise it
        // counts as a leftover and has to go, because bind fails on an existing path.
        sys::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe && ::connect(probe.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0)
            return "another helper is listening on " + options_.socketPath;
        if (::unlink(options_.socketPath.c_str()) != 0)
            return errnoText("remove stale " + options_.socketPath);
        logLine("removed a stale socket file " + options_.socketPath);
    }
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_)
        return errnoText("socket");
    if (::bind(listener_.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
        return errnoText("bind " + options_.socketPath);
    // Set right after bind, so the destructor also removes the file when chmod or listen fails
    // below.
    ownsSocketFile_ = true;
    // Anyone may connect; who may talk is decided per connection.
    if (::chmod(options_.socketPath.c_str(), 0666) != 0)
        return errnoText("chmod " + options_.socketPath);
    if (::listen(listener_.get(), 16) != 0)
        return errnoText("listen");
    return {};
}

int Server::removeStale(sys::Netlink &nl)
{
    int removed = 0;
    for (const int family : {AF_INET, AF_INET6}) {
        std::vector<sys::Rule> rules;
        if (!nl.listRules(family, rules).empty())
            continue; // IPv6 switched off: nothing of ours there either
        for (const auto &r : rules) {
            // Priority and table must both match before a rule is deleted. The main table counts
            // because the direct and suppress rules look up main. With 32 slots the priorities run
            // from 5280 to 5375 and the tables from 52820 to 52851.
            if (!routing::isOurPriority(r.priority) || !(routing::isOurTable(r.table) || r.table == sys::kMainTable))
                continue;
            if (auto e = nl.deleteRule(r); e.empty()) {
                logLine("removed stale " + r.text());
                ++removed;
            } else {
                logLine("could not remove stale " + r.text() + ": " + e);
            }
        }
        for (int slot = 0; slot < routing::kMaxTunSessions; ++slot) {
            std::vector<sys::Route> routes;
            const auto table = routing::tableFor(slot);
            if (!nl.listRoutes(family, table, routes).empty() || routes.empty())
                continue;
            if (auto e = nl.flushTable(family, table); !e.empty())
                logLine("could not flush stale table " + std::to_string(table) + ": " + e);
            removed += int(routes.size());
        }
    }
    return removed;
}

void Server::stop()
{
    if (stopEvent_) {
        // Nothing reads the eventfd, so once written it stays readable and wakes run() and the
        // workers alike, even one that starts polling later. Further calls only raise the counter.
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(stopEvent_.get(), &one, sizeof(one));
    }
}

void Server::run(int stopFd)
{
    if (!listener_ || !stopEvent_)
        return;
    for (;;) {
        pollfd fds[3] = {{listener_.get(), POLLIN, 0}, {stopEvent_.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int r = ::poll(fds, stopFd >= 0 ? 3 : 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            logLine(errnoText("poll"));
            break;
        }
        if ((fds[1].revents & POLLIN) || (stopFd >= 0 && (fds[2].revents & POLLIN)))
            break;
        if (fds[0].revents & POLLIN)
            accept();
        reapWorkers(false);
    }
    logLine("stopping: ending every connection");
    // Workers watch the same event: make sure it is set, then wait for their teardown.
    stop();
    reapWorkers(true);
}

void Server::accept()
{
    sys::UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
        logLine(errnoText("accept"));
        // When descriptors or memory run out, the connection stays queued and the listener stays
        // readable, so without the pause run() would spin.
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    // A refusal must not block on a peer that does not read.
    timeval timeout{2, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    PeerCredentials cred;
    if (!peerCredentials(fd.get(), cred)) {
        logLine(errnoText("refused a connection without credentials"));
        return;
    }
    const int id = nextId_++;
    if (!options_.access.allows(cred.uid)) {
        logLine("refused connection " + std::to_string(id) + " from uid " + std::to_string(cred.uid) + " (pid " +
                std::to_string(cred.pid) + "): not allowed");
        protocol::sendMessage(fd.get(),
                              R"({"ok":false,"error":"not allowed: uid )" + std::to_string(cred.uid) + R"("})");
        return;
    }
    std::lock_guard lock(workersMutex_);
    if (workers_.size() >= options_.maxConnections) {
        logLine("refused connection " + std::to_string(id) + ": too many connections");
        protocol::sendMessage(fd.get(), R"({"ok":false,"error":"too many connections"})");
        return;
    }
    const std::string prefix = "[" + std::to_string(id) + " uid " + std::to_string(cred.uid) + "] ";
    logLine(prefix + "connected (pid " + std::to_string(cred.pid) + ")");
    // Shared between the thread and its Worker entry, because the entry is moved about in vectors
    // while the thread still has to reach the flag.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([this, f = std::move(fd), prefix, done]() mutable {
                                  serve(std::move(f), prefix);
                                  done->store(true);
                              }),
                              done});
}

void Server::serve(sys::UniqueFd fd, std::string prefix)
{
    SessionFactory factory = options_.factory;
    if (!factory)
        factory = [this, prefix]() -> std::unique_ptr<Session> {
            return std::make_unique<TunnelSession>(registry_, options_.session, prefix);
        };
    Connection connection(std::move(factory), prefix);
    std::string buffer;
    char chunk[4096];
    for (;;) {
        // Complete lines are handled before more is read: if the buffer holds two full lines and
        // the start of a third, both are answered and the third waits for its newline.
        if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            Answer answer = connection.handle(line);
            sys::wipe(line); // an "up" carries keys
            if (auto e = protocol::sendMessage(fd.get(), answer.json, answer.fd.get()); !e.empty()) {
                logLine(prefix + "answer not sent: " + e);
                break;
            }
            continue;
        }
        // Reached only when the buffer holds no newline, so this bounds an unfinished line.
        if (buffer.size() >= protocol::kMaxMessage) {
            protocol::sendMessage(fd.get(), R"({"ok":false,"error":"message too long"})");
            logLine(prefix + "message too long; closing");
            break;
        }
        pollfd fds[2] = {{fd.get(), POLLIN, 0}, {stopEvent_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A stop is noticed only here, between requests; a request already in handle() runs to its
        // end first.
        if (fds[1].revents & POLLIN)
            break;
        const ssize_t n = ::recv(fd.get(), chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer.append(chunk, std::size_t(n));
    }
    sys::wipe(buffer);
    if (connection.hasSession())
        logLine(prefix + "connection ended with a tunnel up: taking it down");
    // Runs on the worker's own thread before done is set, so joining the worker waits for this
    // too.
    connection.close();
    logLine(prefix + "disconnected");
}

void Server::reapWorkers(bool all)
{
    // Entries are moved out under the lock and joined after it is released, as a join with `all`
    // set can last as long as a tunnel's teardown.
    std::vector<Worker> finished;
    {
        std::lock_guard lock(workersMutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (all || it->done->load()) {
                finished.push_back(std::move(*it));
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &w : finished)
        if (w.thread.joinable())
            w.thread.join();
}

} // namespace tunnel::helper

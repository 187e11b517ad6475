/*
 * Runs one engine process and follows it from launch to reaping. start() probes the socket, forks
 * and execs, hands the output pipe to a reader thread, then polls until the socket answers, the
 * child ends or the deadline passes. reap() is where waitpid is called and where pid_ goes back to
 * -1, so running(), stop() and start() learn of an exit through it. stop() ends the process first
 * and the reader second, and it is also the cleanup for failed starts and for the destructor.
 */
#include "WireguardGo.h"

#include "Fd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tunnel::sys {

namespace {

constexpr std::size_t kMaxLine = 4096;

// Turns a waitpid status into text. A child that could not exec calls _exit(127), for instance,
// and yields "exit status 127".
std::string describeStatus(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

} // namespace

WireguardGo::~WireguardGo()
{
    stop();
}

std::string WireguardGo::start(const std::string &ifname, WireguardGoOptions options)
{
    if (pid_ > 0)
        return "engine already running";
    const Uapi uapi(options.uapiDirectory, std::chrono::milliseconds(1000));
    if (uapi.socketPath(ifname).empty())
        return "bad interface name";
    // Another engine (maybe in another namespace) answering there would be
    // mistaken for ours.
    if (uapi.answers(ifname))
        return "the configuration socket of " + ifname + " is already in use";
    // onLine_ has to be set before the reader thread exists, because that thread reads it without
    // a lock.
    ifname_ = ifname;
    exitText_.clear();
    onLine_ = std::move(options.onLine);

    // Everything the child needs is prepared before fork(): after it, only
    // async-signal-safe calls are allowed in a threaded process.
    std::vector<std::string> args{options.binary, "-f", ifname};
    std::vector<std::string> env{
        "WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1",
        "WG_PROCESS_FOREGROUND=1",
        "LOG_LEVEL=" + options.logLevel,
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
    };
    // argv and envp hold pointers into the strings of args and env, so those vectors must stay
    // unchanged until execve. The closing nullptr marks the end of each array.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull)
        return std::string("/dev/null: ") + std::strerror(errno);
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        return std::string("eventfd: ") + std::strerror(errno);

    const pid_t parent = ::getpid();
    const int netnsFd = options.netnsFd;
    const pid_t child = ::fork();
    if (child < 0)
        return std::string("fork: ") + std::strerror(errno);
    // The child leaves through _exit so that it does not run the parent's exit handlers or flush
    // copied stdio buffers. Status 126 means a setup step failed, 127 that execve did.
    if (child == 0) {
        if (netnsFd >= 0 && ::setns(netnsFd, CLONE_NEWNET) != 0)
            ::_exit(126);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have ended before the request above took effect.
        if (::getppid() != parent)
            ::_exit(126);
        // Blocked and ignored signals survive exec; the engine must see SIGTERM.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        // dup2 clears close-on-exec on the copies, so 0, 1 and 2 survive execve while the
        // originals are closed.
        if (::dup2(devNull.get(), 0) < 0 || ::dup2(writeEnd.get(), 1) < 0 || ::dup2(writeEnd.get(), 2) < 0)
            ::_exit(126);
        ::close_range(3, ~0U, 0);
        ::execve(argv[0], argv.data(), envp.data());
        // Descriptor 2 is already the pipe, so this text reaches onLine like engine output.
        static const char msg[] = "cannot execute the engine binary\n";
        [[maybe_unused]] auto ignored = ::write(2, msg, sizeof(msg) - 1);
        ::_exit(127);
    }
    pid_ = child;
    // While the parent held a write end, the reader would never see end of file.
    writeEnd.reset();
    wakeFd_ = wake.release();
    // Reading starts before the wait for readiness, since a full pipe would block the engine.
    // reader_ must not be joinable here, as assigning over a running std::thread terminates the
    // program; after an engine ends by itself, call stop() before the next start().
    reader_ = std::thread([this, fd = readEnd.release(), wakeFd = wakeFd_] { readOutput(fd, wakeFd); });

    const auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
    for (;;) {
        if (uapi.answers(ifname))
            return {};
        if (reap(false)) {
            const std::string how = exitText_;
            // The child is already reaped, but the reader and wakeFd_ still need cleaning up.
            stop();
            return "wireguard-go for " + ifname + " ended (" + how + ") before it was ready";
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            stop();
            return "wireguard-go for " + ifname + " did not answer in time";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Returns true when there is no child to wait for, including before the first start. With block
// false, waitpid gives 0 for a live child and the result is false.
bool WireguardGo::reap(bool block)
{
    if (pid_ <= 0)
        return true;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (r == pid_) {
            exitText_ = describeStatus(status);
            // Once reaped, the pid may be reused by the system, so it must be forgotten before
            // stop() could signal it.
            pid_ = -1;
            return true;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            // Not our child any more (reaped elsewhere): nothing left to wait for.
            exitText_ = "gone";
            pid_ = -1;
            return true;
        }
        return false;
    }
}

bool WireguardGo::running()
{
    return !reap(false);
}

// Can be called repeatedly, or after the engine ended by itself. It must not be called from
// onLine, which runs on the reader thread, because a thread cannot join itself.
void WireguardGo::stop(std::chrono::milliseconds grace)
{
    if (pid_ > 0 && !reap(false)) {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (!reap(false)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                reap(true);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (reader_.joinable()) {
        // The reader never reads the eventfd, so it stays readable and the wake-up is not lost if
        // it comes before poll.
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wakeFd_, &one, sizeof(one));
        reader_.join();
    }
    // Closed only after the join, because the reader polls this descriptor.
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

void WireguardGo::readOutput(int pipeFd, int wakeFd)
{
    UniqueFd pipe(pipeFd);
    std::string pending;
    auto emit = [&](std::string line) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (onLine_ && !line.empty())
            onLine_(line);
    };
    char buf[4096];
    for (;;) {
        pollfd fds[2] = {{pipe.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Drain what the process wrote before it ended; the wake-up only ends
        // the wait when nothing is left (a descendant could hold the pipe).
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(pipe.get(), buf, sizeof(buf));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending.append(buf, std::size_t(n));
            std::size_t nl;
            // With "ab\ncd" pending, "ab" is emitted and "cd" waits for the next read.
            while ((nl = pending.find('\n')) != std::string::npos) {
                emit(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
            // Only an unfinished line is left here, so this bounds memory: at 5000 bytes, the
            // first 4096 are emitted and the other 904 dropped.
            if (pending.size() > kMaxLine) {
                emit(pending.substr(0, kMaxLine));
                pending.clear();
            }
            continue;
        }
        if (fds[1].revents & POLLIN)
            break;
    }
    // Delivers a last line that ended without a line break.
    if (!pending.empty())
        emit(pending);
}

} // namespace tunnel::sys

#pragma once
// Running the helper in-process inside a namespace of the test, talking to it
// like a core does, and finding the engine processes it started.

#include "tunnel/sys/SysTestKit.h"

#include "common/HelperProtocol.h"
#include "helper/Server.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace tunnel::testkit {

// A helper server whose thread (and so its connections, engines and
// netlink work) lives in `ns`; stopped and joined when it goes out of scope.
class HelperInNamespace {
public:
    ~HelperInNamespace() { stop(); }

    std::string start(int netnsFd, helper::ServerOptions options)
    {
        server_ = std::make_unique<helper::Server>(std::move(options));
        std::promise<std::string> opened;
        auto result = opened.get_future();
        thread_ = std::thread([this, netnsFd, &opened] {
            std::string error = netnsFd >= 0 ? sys::Netns::enter(netnsFd) : std::string();
            if (error.empty())
                error = server_->open();
            const bool ok = error.empty();
            opened.set_value(error);
            if (ok)
                server_->run();
        });
        return result.get();
    }

    // Like SIGTERM: every connection ends and takes its tunnel down.
    void stop()
    {
        if (server_)
            server_->stop();
        if (thread_.joinable())
            thread_.join();
        server_.reset();
    }

private:
    std::unique_ptr<helper::Server> server_;
    std::thread thread_;
};

class HelperClient {
public:
    std::string connect(const std::string &path)
    {
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
        if (::connect(fd_.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
            return std::string("connect: ") + std::strerror(errno);
        return {};
    }
    void adopt(sys::UniqueFd fd) { fd_ = std::move(fd); }

    // Sends a request and waits for its answer; a JSON null when none came.
    nlohmann::json request(const nlohmann::json &r, sys::UniqueFd *received = nullptr, int timeoutMs = 20000)
    {
        if (!protocol::sendMessage(fd_.get(), r.dump()).empty())
            return nullptr;
        return answer(received, timeoutMs);
    }
    nlohmann::json answer(sys::UniqueFd *received = nullptr, int timeoutMs = 20000)
    {
        std::string line;
        int fd = -1;
        if (!protocol::receiveMessage(fd_.get(), buffer_, line, &fd, timeoutMs).empty())
            return nullptr;
        if (received)
            received->reset(fd);
        else if (fd >= 0)
            ::close(fd);
        return nlohmann::json::parse(line, nullptr, false);
    }
    void close() { fd_.reset(); }
    int fd() const { return fd_.get(); }

private:
    sys::UniqueFd fd_;
    std::string buffer_;
};

// The pid of a running "wireguard-go -f <ifname>", 0 when there is none.
inline pid_t findEnginePid(const std::string &ifname)
{
    const std::string wanted = std::string("-f") + '\0' + ifname + '\0';
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    while (dirent *e = ::readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        const int fd = ::open(("/proc/" + std::string(e->d_name) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        ::close(fd);
        if (n <= 0)
            continue;
        const std::string cmd(buf, std::size_t(n));
        if (cmd.find("wireguard-go") != std::string::npos && cmd.find(wanted) != std::string::npos) {
            // A zombie still shows its command line; only a live one counts.
            char state[64] = {};
            const int sfd = ::open(("/proc/" + std::string(e->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
            if (sfd >= 0) {
                [[maybe_unused]] auto ignored = ::read(sfd, state, sizeof(state) - 1);
                ::close(sfd);
            }
            const char *close = std::strrchr(state, ')');
            if (close && close[1] == ' ' && close[2] == 'Z')
                continue;
            found = pid;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

inline bool waitFor(const std::function<bool()> &condition, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace tunnel::testkit

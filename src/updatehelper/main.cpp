// corvanet-update-install PACKAGE: the privileged step of a self-update,
// started by the client through pkexec once it has checked the package. It
// installs a root-only copy of the package, checked again against the
// publisher key compiled in (platform/linux/PrivilegedInstall.h), with
// "dpkg -i", and exits with dpkg's status (1 when nothing was installed).
// No shell is started; the client ignores the status and the output.

#include "corvanet/UpdatePublisherKeyPem.h"
#include "platform/linux/PrivilegedInstall.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr const char *kDpkg = "/usr/bin/dpkg";

void report(const std::string &text)
{
    std::fprintf(stderr, "corvanet-update-install: %s\n", text.c_str());
    ::syslog(LOG_ERR, "%s", text.c_str());
}

// pkexec names the user it acts for; run by root otherwise (sudo, a root
// shell), the real user is the caller.
uid_t callerOf()
{
    const char *given = std::getenv("PKEXEC_UID");
    if (!given || !*given)
        return ::getuid();
    char *end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(given, &end, 10);
    if (errno != 0 || *end != '\0' || uid > 0xFFFFFFFEul)
        return uid_t(-1);
    return uid_t(uid);
}

int runDpkg(const std::string &package)
{
    const pid_t child = ::fork();
    if (child < 0) {
        report("cannot start dpkg");
        return 1;
    }
    if (child == 0) {
        // Maintainer scripts find the system's tools, never the caller's.
        ::setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
        char *const argv[] = {const_cast<char *>("dpkg"), const_cast<char *>("-i"),
                              const_cast<char *>(package.c_str()), nullptr};
        ::execve(kDpkg, argv, environ);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char **argv)
{
    ::openlog("corvanet-update-install", LOG_PID, LOG_USER);
    if (argc != 2 || argv[1][0] != '/') {
        report("usage: corvanet-update-install /absolute/path/to/package");
        return 2;
    }
    if (::geteuid() != 0) {
        report("must run as root (the client starts it through pkexec)");
        return 1;
    }
    ::umask(077);
    corvanet::privinstall::Request request;
    request.package = argv[1];
    request.caller = callerOf();
    request.publisherKeyPem = kCorvanetUpdatePublisherKeyPem;
    const corvanet::privinstall::Outcome outcome =
        corvanet::privinstall::installVerifiedCopy(request, &runDpkg);
    if (!outcome.installed) {
        report("not installed: " + outcome.error);
        return 1;
    }
    return outcome.installerStatus;
}

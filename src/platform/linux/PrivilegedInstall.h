#pragma once

// The privileged step of a Linux update (corvanet-update-install, run as root
// through pkexec), without Qt. The client checks the package it downloaded
// into its own folder, but any process of the same user could replace that
// file while the password prompt is open. So this step installs no file the
// user can still change: it copies the package and its signature into a new
// folder only root can enter, checks the copy against the publisher key
// compiled in, and hands the installer that copy.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace corvanet::privinstall {

// The same cap as the client's download and unpacking.
inline constexpr std::int64_t kMaxPackageBytes = std::int64_t(512) * 1024 * 1024;
// Where the installed copies are made.
inline constexpr const char *kWorkRoot = "/var/cache/corvanet";

struct Request {
    // The package the client checked; its signature is this path + ".sig".
    std::string package;
    // Who asked (pkexec's PKEXEC_UID): both files must be theirs, so the step
    // never reads a file on another user's behalf.
    uid_t caller = 0;
    // Holds one new folder per install; made when missing. It must belong to
    // the user this step runs as, and only that user may enter it.
    std::string workRoot = kWorkRoot;
    std::string publisherKeyPem;
    std::int64_t maxBytes = kMaxPackageBytes;
};

struct Outcome {
    // The installer was given the checked copy.
    bool installed = false;
    // Its exit status, when it ran.
    int installerStatus = 0;
    // Why nothing was installed.
    std::string error;
};

// Runs the installer on a package path and yields its exit status.
using Installer = std::function<int(const std::string &packagePath)>;

// Copies, checks and installs; the copy and its folder are removed before it
// returns, whatever happened.
Outcome installVerifiedCopy(const Request &request, const Installer &install);

} // namespace corvanet::privinstall

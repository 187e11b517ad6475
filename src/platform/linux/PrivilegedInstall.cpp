/*
 * Installs a package from a copy that its caller cannot alter. The key and file name are checked
 * first, then the package and its signature are opened under ownership, type and size rules, and
 * the signature is read into memory. The package is copied into a new private folder, the copy is
 * verified, and only then does the installer receive its path. This order must stay: verifying the
 * caller's file instead of the copy would leave a gap in which it could change. Each early return
 * carries its reason in the outcome's error, while destructors close descriptors and remove the
 * copy.
 */
#include "platform/linux/PrivilegedInstall.h"

#include "platform/linux/PackageSignature.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanet::privinstall {
namespace {

// Sole owner of a descriptor, with -1 meaning none. Copying is disabled because two owners would
// close the same number twice, and the second close could hit an unrelated file opened since.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now; false when the kernel reports a write that failed late.
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd;
};

// Reads errno, so it must be called before another system call can overwrite it.
std::string lastError()
{
    return std::strerror(errno);
}

ssize_t readSome(int fd, char *buffer, std::size_t n)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, n);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// A single write may take only part of the data, so the rest is offered again until nothing is
// left.
bool writeAll(int fd, const char *data, std::size_t n)
{
    while (n > 0) {
        const ssize_t put = ::write(fd, data, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        n -= std::size_t(put);
    }
    return true;
}

// One of the caller's files: never through a symbolic link, never a FIFO or
// a device (which could block or never end), and only one the caller owns,
// so that root reads nothing on the caller's behalf that the caller could not.
bool openCallersFile(const std::string &path, const std::string &what, uid_t caller, std::int64_t limit, Fd &out,
                     std::string &error)
{
    Fd &fd = out;
    // O_NONBLOCK lets the open of a FIFO return at once, so that the type check below can reject
    // it. O_NOFOLLOW covers the last path component only.
    fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        error = "cannot open " + what + path + ": " + lastError();
        return false;
    }
    // The checks look at the open descriptor, not the path, so they describe the very file that
    // will be read even if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = "cannot read " + what + path + ": " + lastError();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = what + path + " is not a regular file";
        return false;
    }
    if (st.st_uid != caller) {
        error = what + path + " does not belong to the caller";
        return false;
    }
    if (st.st_size > limit) {
        error = what + path + " is more than " + std::to_string(limit) + " bytes";
        return false;
    }
    // Non-blocking mode was needed only for the open; it is cleared so that later reads behave
    // normally.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = "cannot read " + what + path + ": " + lastError();
        return false;
    }
    return true;
}

// The folder that holds the copies: made when missing, never reached through
// a symbolic link, owned by the user this step runs as, and closed to all others.
bool prepareWorkRoot(const std::string &root, std::string &error)
{
    // An existing entry is accepted here, whatever it is; the open and the checks below decide
    // whether it is a usable folder.
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make the work folder " + root + ": " + lastError();
        return false;
    }
    const Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir.valid() || ::fstat(dir.get(), &st) != 0) {
        error = "the work folder " + root + " cannot be opened: " + lastError();
        return false;
    }
    // The owner is checked before the mode, since an owner other than this process could open the
    // folder up again after the fchmod.
    if (st.st_uid != ::geteuid()) {
        error = "the work folder " + root + " belongs to another user";
        return false;
    }
    // Any permission bit for group or others triggers the change: mode 0755 leaves 055 under the
    // mask and becomes 0700, while 0700 leaves 0 and is untouched.
    if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) {
        error = "cannot close the work folder " + root + " to others: " + lastError();
        return false;
    }
    return true;
}

// The copy and its folder, removed on every way out.
struct WorkFolder {
    // Both paths stay empty until the thing they name exists, so an early return removes only what
    // was made. The file goes first because rmdir fails on a folder that is not empty.
    std::string path;
    std::string copy;
    ~WorkFolder()
    {
        if (!copy.empty())
            ::unlink(copy.c_str());
        if (!path.empty())
            ::rmdir(path.c_str());
    }
};

} // namespace

Outcome installVerifiedCopy(const Request &request, const Installer &install)
{
    Outcome out;
    const pkgsig::PublicKey key = pkgsig::parsePublicKey(request.publisherKeyPem);
    // An absent key and an unreadable one both stop the install; the text is looked at again only
    // to choose the message.
    if (!key) {
        out.error = request.publisherKeyPem.find_first_not_of(" \t\r\n") == std::string::npos
            ? "no publisher key compiled in"
            : "the publisher key compiled in is not a PEM public key";
        return out;
    }
    const std::string::size_type slash = request.package.rfind('/');
    // Only the last path component is kept for the copy, so "/home/u/app.deb" gives "app.deb". A
    // path ending in a slash gives an empty name and is refused, as are the two directory names.
    const std::string name = slash == std::string::npos ? request.package : request.package.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        out.error = "no package named";
        return out;
    }

    Fd package;
    if (!openCallersFile(request.package, "", request.caller, request.maxBytes, package, out.error))
        return out;
    Fd signatureFile;
    const std::string signaturePath = request.package + ".sig";
    if (!openCallersFile(signaturePath, "the signature ", request.caller, pkgsig::kMaxSignatureBytes, signatureFile,
                         out.error))
        return out;
    // One byte more than the limit, to notice a file that grew after its size was checked: with a
    // limit of 16384 the buffer holds 16385, and filling it ends the loop and fails the size test
    // below.
    std::string signature(std::size_t(pkgsig::kMaxSignatureBytes) + 1, '\0');
    std::size_t signatureSize = 0;
    for (;;) {
        const ssize_t got =
            readSome(signatureFile.get(), signature.data() + signatureSize, signature.size() - signatureSize);
        if (got < 0) {
            out.error = "cannot read the signature " + signaturePath + ": " + lastError();
            return out;
        }
        if (got == 0 || (signatureSize += std::size_t(got)) == signature.size())
            break;
    }
    if (signatureSize == 0 || signatureSize > std::size_t(pkgsig::kMaxSignatureBytes)) {
        out.error = "the signature " + signaturePath + " is missing or too long";
        return out;
    }
    // Drops the unused zero bytes, which would otherwise count as part of the signature.
    signature.resize(signatureSize);

    if (!prepareWorkRoot(request.workRoot, out.error))
        return out;
    WorkFolder work;
    // mkdtemp replaces the six X characters in place and creates the folder with mode 0700, so the
    // string holds the real path afterwards.
    std::string folder = request.workRoot + "/update-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        out.error = "cannot make a folder in " + request.workRoot + ": " + lastError();
        return out;
    }
    work.path = folder;

    // The copy is what gets checked and installed; the caller's file may
    // change or go from here on without effect.
    const std::string copyPath = folder + "/" + name;
    // O_EXCL makes the open fail if the name already exists, so the copy is a new file.
    Fd copy(::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy.valid()) {
        out.error = "cannot create " + copyPath + ": " + lastError();
        return out;
    }
    work.copy = copyPath;
    std::vector<char> buffer(256 * 1024);
    std::int64_t copied = 0;
    for (;;) {
        const ssize_t got = readSome(package.get(), buffer.data(), buffer.size());
        if (got < 0) {
            out.error = "cannot read " + request.package + ": " + lastError();
            return out;
        }
        if (got == 0)
            break;
        copied += got;
        // It may have grown since it was looked at.
        if (copied > request.maxBytes) {
            out.error = request.package + " is more than " + std::to_string(request.maxBytes) + " bytes";
            return out;
        }
        if (!writeAll(copy.get(), buffer.data(), std::size_t(got))) {
            out.error = "cannot write " + copyPath + ": " + lastError();
            return out;
        }
    }
    if (!copy.close()) {
        out.error = "cannot write " + copyPath + ": " + lastError();
        return out;
    }

    // The copy is opened afresh for reading, because the first descriptor was write-only and
    // verification has to start at offset 0.
    const Fd check(::open(copyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!check.valid() || !pkgsig::verifyFile(key.get(), check.get(), signature)) {
        out.error = "signature does not match the publisher key: " + request.package;
        return out;
    }
    // The flag is set whatever status the installer returns, so callers must look at
    // installerStatus as well to learn whether it succeeded.
    out.installerStatus = install(copyPath);
    out.installed = true;
    return out;
}

} // namespace corvanet::privinstall

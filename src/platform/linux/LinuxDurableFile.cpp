#include "platform/DurableFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanet {
namespace {

QString errnoText(const char *what)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// The bytes reach the disk before the one rename that replaces the file, and
// the rename itself is made to last by flushing the folder.
std::optional<QString> replaceFileDurably(const QString &path, const QString &staging, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = QFile::encodeName(staging);
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return errnoText("open");
    ::fchmod(fd, 0600); // a file left by an earlier write keeps its mode otherwise
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const QString why = errnoText("write");
            ::close(fd);
            ::unlink(temp.constData());
            return why;
        }
        done += n;
    }
    if (::fdatasync(fd) != 0) {
        const QString why = errnoText("fdatasync");
        ::close(fd);
        ::unlink(temp.constData());
        return why;
    }
    ::close(fd);
    if (::rename(temp.constData(), target.constData()) != 0) {
        const QString why = errnoText("rename");
        ::unlink(temp.constData());
        return why;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

// rename(2) replaces an existing target in the same step.
std::optional<QString> moveReplacing(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return errnoText("rename");
    return std::nullopt;
}

} // namespace corvanet

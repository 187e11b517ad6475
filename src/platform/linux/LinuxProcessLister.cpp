/*
 * Lists processes by walking the numeric folders of a proc tree and writing one quoted
 * name-and-pid CSV line for each process that yields a name. list() runs that walk on a pool
 * thread and awaits a future carrying either the listing or the exception.
 */
#include "platform/linux/LinuxProcessLister.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <stdexcept>

namespace corvanet {

namespace {

QString baseName(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// At most 64 KiB; an empty result also covers a file that cannot be opened.
QByteArray readSmall(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(64 * 1024);
}

// The executable's file name: the target of "exe" where we may read it,
// otherwise argv[0] when it agrees with the kernel's (15-character) "comm",
// otherwise "comm".
QString executableName(const QString &pidDir)
{
    QString exe = QFileInfo(pidDir + QStringLiteral("/exe")).symLinkTarget();
    if (!exe.isEmpty()) {
        // The kernel adds this 10-character suffix once a running program's file is removed or
        // replaced, as an upgrade does.
        if (exe.endsWith(QStringLiteral(" (deleted)")))
            exe.chop(10);
        return baseName(exe);
    }
    const QString comm = QString::fromUtf8(readSmall(pidDir + QStringLiteral("/comm"))).trimmed();
    const QByteArray cmdline = readSmall(pidDir + QStringLiteral("/cmdline"));
    const QString argv0 = baseName(QString::fromUtf8(cmdline.left(cmdline.indexOf('\0'))));
    // With comm "corvanet-update" and argv[0] "/usr/bin/corvanet-update-install", the prefix
    // matches and the full "corvanet-update-install" is returned. A process that rewrote its
    // argv[0] fails the match and keeps comm.
    if (!comm.isEmpty() && argv0.startsWith(comm))
        return argv0;
    return comm;
}

} // namespace

LinuxProcessLister::LinuxProcessLister(QString procRoot) : m_procRoot(std::move(procRoot)) {}

ProcessListing LinuxProcessLister::readProcTree(const QString &procRoot)
{
    QDir root(procRoot);
    if (!root.exists())
        throw std::runtime_error("process list unavailable: " + procRoot.toStdString() + " missing");
    ProcessListing listing;
    const QStringList entries = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QString name = executableName(root.filePath(entry));
        if (name.isEmpty())
            continue; // the process ended while we looked
        // CSV quoting: a"b with pid 42 becomes "a""b","42".
        name.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        listing.output += QLatin1Char('"') + name + QStringLiteral("\",\"") + entry + QStringLiteral("\"\n");
    }
    return listing;
}

QCoro::Task<ProcessListing> LinuxProcessLister::list()
{
    auto promise = std::make_shared<QPromise<ProcessListing>>();
    QFuture<ProcessListing> future = promise->future();
    promise->start();
    // The root is copied and the promise shared, so the worker never touches the lister, which may
    // be gone before the walk ends.
    QThreadPool::globalInstance()->start([promise, root = m_procRoot] {
        try {
            promise->addResult(readProcTree(root));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    // Rethrows a failure of the worker.
    co_return co_await future;
}

} // namespace corvanet

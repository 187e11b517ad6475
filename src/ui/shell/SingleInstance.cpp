#include "ui/shell/SingleInstance.h"

#include <QCoro/QCoroLocalSocket>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>

#include <cstdio>

namespace corvanet {
namespace {
const QByteArray kShowMessage = QByteArrayLiteral("show\n");
}

SingleInstance::SingleInstance(QString serverName, QString lockFile, milliseconds handOverTimeout, QObject *parent)
    : QObject(parent), m_name(std::move(serverName)), m_lockFile(std::move(lockFile)), m_timeout(handOverTimeout)
{
}

SingleInstance::~SingleInstance()
{
    // The socket goes before the lock: whoever takes the lock next finds no
    // live socket of ours.
    delete m_server;
    m_server = nullptr;
    m_lock.reset();
}

QString SingleInstance::defaultServerName()
{
    // The home folder names the user on every desktop system.
    const QByteArray user = QDir::homePath().toUtf8();
    return QStringLiteral("corvanet-")
           + QString::fromLatin1(QCryptographicHash::hash(user, QCryptographicHash::Sha256).toHex().left(16));
}

QString SingleInstance::defaultLockFile()
{
#ifdef Q_OS_WIN
    // The local application data folder is never roamed.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
#else
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
    return lockFileFor(runtime, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                       QSysInfo::machineHostName());
}

QString SingleInstance::lockFileFor(const QString &runtimeDir, const QString &appDataDir, const QString &hostName)
{
    if (!runtimeDir.isEmpty())
        return QDir(runtimeDir).filePath(QStringLiteral("corvanet-instance.lock"));
    // The application data folder may be shared by several machines: each
    // keeps its own lock there.
    QString host;
    for (const QChar c : hostName) {
        const bool plain =
            c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-'));
        host += plain ? c : QLatin1Char('_');
    }
    return QDir(appDataDir).filePath(host.isEmpty() ? QStringLiteral("instance.lock")
                                                    : QStringLiteral("instance-%1.lock").arg(host));
}

QCoro::Task<bool> SingleInstance::claim()
{
    if (m_primary)
        co_return true;
    // The lock decides who runs; it cannot be taken by two launches at once.
    QDir().mkpath(QFileInfo(m_lockFile).absolutePath());
    auto lock = std::make_unique<QLockFile>(m_lockFile);
    // Held for the whole run, so its age says nothing; only an owner that is
    // gone makes it stale.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        m_primary = true;
        // The owner of any socket under this name is gone.
        QLocalServer::removeServer(m_name);
        listen();
        co_return true;
    }
    const bool ownerRuns = lock->error() == QLockFile::LockFailedError;

    QPointer<SingleInstance> self(this);
    const QString name = m_name;
    const milliseconds timeout = m_timeout;
    {
        QLocalSocket socket;
        const bool connected = co_await qCoro(socket).connectToServer(name, QIODevice::ReadWrite, timeout);
        if (connected) {
            if (self)
                m_ownerAnswered = true;
            socket.write(kShowMessage);
            co_await qCoro(socket).waitForBytesWritten(timeout);
            socket.disconnectFromServer();
            co_return false;
        }
    }
    // A running client that does not answer is still running: never a second.
    if (!self)
        co_return false;
    if (ownerRuns) {
        std::fprintf(stderr, "Corvanet already runs but did not answer within %lld ms\n",
                     static_cast<long long>(timeout.count()));
        co_return false;
    }
    // No lock can be made here (an unusable folder) and nobody answers: run,
    // but leave any socket under the name to its owner.
    m_primary = true;
    listen();
    co_return true;
}

void SingleInstance::listen()
{
    if (m_server)
        return;
    m_server = new QLocalServer(this);
    // Only this user may ask for the window.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name))
        return; // the window can then only be reached through the tray
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            auto read = [this, peer] {
                if (peer->readAll().contains(kShowMessage.trimmed())) {
                    peer->disconnectFromServer();
                    emit activationRequested();
                }
            };
            connect(peer, &QLocalSocket::readyRead, this, read);
            if (peer->bytesAvailable() > 0)
                read();
        }
    });
}

} // namespace corvanet

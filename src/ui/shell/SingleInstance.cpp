#include "ui/shell/SingleInstance.h"

#include <QCoro/QCoroLocalSocket>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace corvanet {
namespace {
const QByteArray kShowMessage = QByteArrayLiteral("show\n");
}

SingleInstance::SingleInstance(QString serverName, milliseconds handOverTimeout, QObject *parent)
    : QObject(parent), m_name(std::move(serverName)), m_timeout(handOverTimeout)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultServerName()
{
    // The home folder names the user on every desktop system.
    const QByteArray user = QDir::homePath().toUtf8();
    return QStringLiteral("corvanet-")
           + QString::fromLatin1(QCryptographicHash::hash(user, QCryptographicHash::Sha256).toHex().left(16));
}

QCoro::Task<bool> SingleInstance::claim()
{
    QPointer<SingleInstance> self(this);
    const QString name = m_name;
    const milliseconds timeout = m_timeout;
    {
        QLocalSocket socket;
        const bool connected = co_await qCoro(socket).connectToServer(name, QIODevice::ReadWrite, timeout);
        if (connected) {
            socket.write(kShowMessage);
            co_await qCoro(socket).waitForBytesWritten(timeout);
            socket.disconnectFromServer();
            co_return false;
        }
    }
    if (!self)
        co_return false;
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
    if (!m_server->listen(m_name)) {
        // Nobody answered, so a socket left by a crashed run is stale.
        QLocalServer::removeServer(m_name);
        m_server->listen(m_name);
    }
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

#pragma once

#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>

namespace corvanet::test {

// A loopback origin on the test's own thread: answers every HTTP request with
// a fixed body (and keeps the first request head), or echoes raw bytes.
class LoopbackServer : public QObject {
public:
    enum class Mode { Http, Echo };

    explicit LoopbackServer(Mode mode, QByteArray body = {}) : m_mode(mode), m_body(std::move(body))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onData(socket); });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    const QByteArray &firstRequestHead() const { return m_firstHead; }

    // A loopback port that was free a moment ago.
    static quint16 freePort()
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
    }

private:
    void onData(QTcpSocket *socket)
    {
        if (m_mode == Mode::Echo) {
            socket->write(socket->readAll());
            return;
        }
        QByteArray &buffer = m_pending[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        if (m_firstHead.isEmpty())
            m_firstHead = buffer.left(end + 4);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                      + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    Mode m_mode;
    QByteArray m_body;
    QByteArray m_firstHead;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

} // namespace corvanet::test

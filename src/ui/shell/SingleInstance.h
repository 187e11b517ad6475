#pragma once

#include "core/util/Timing.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

class QLocalServer;

namespace corvanet {

// One running client per user. The first launch listens on a per-user local
// socket; a later launch asks it to bring its window forward and then exits,
// so a hidden window can always be reached, with or without a tray.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString serverName, milliseconds handOverTimeout = milliseconds(1000),
                            QObject *parent = nullptr);
    ~SingleInstance() override;

    // Per-user name of the socket.
    static QString defaultServerName();

    // True: this is the first instance and now listens. False: a running
    // instance was asked to show its window; this one should exit.
    QCoro::Task<bool> claim();
    bool isPrimary() const { return m_server != nullptr; }
    const QString &serverName() const { return m_name; }

signals:
    // A later launch asked for the window.
    void activationRequested();

private:
    void listen();

    QString m_name;
    milliseconds m_timeout;
    QLocalServer *m_server = nullptr;
};

} // namespace corvanet

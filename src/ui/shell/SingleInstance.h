#pragma once

#include "core/util/Timing.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace corvanet {

// One running client per user. The launch that holds the per-user lock file
// runs and listens on a per-user local socket; a later launch asks it to bring
// its window forward and then exits, so a hidden window can always be reached,
// with or without a tray. The lock, not the socket, decides who runs: two
// launches at once cannot both take it, and a socket is replaced only by the
// holder of the lock, whose previous owner is then gone.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // lockFile: per-user file whose lock makes this launch the running one.
    SingleInstance(QString serverName, QString lockFile, milliseconds handOverTimeout = milliseconds(1000),
                   QObject *parent = nullptr);
    ~SingleInstance() override;

    // Per-user name of the socket.
    static QString defaultServerName();
    // Per-user lock file, beside the files the running client owns.
    static QString defaultLockFile();

    // True: this is the first instance and now listens (at once, without
    // asking anyone). False: another instance runs; it was asked to show its
    // window, waiting at most the hand-over time-out; this one should exit.
    QCoro::Task<bool> claim();
    bool isPrimary() const { return m_primary; }
    const QString &serverName() const { return m_name; }

signals:
    // A later launch asked for the window.
    void activationRequested();

private:
    void listen();

    QString m_name;
    QString m_lockFile;
    milliseconds m_timeout;
    QLocalServer *m_server = nullptr;
    std::unique_ptr<QLockFile> m_lock;
    bool m_primary = false;
};

} // namespace corvanet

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
    // Per-user lock file on this machine (lockFileFor the user's runtime
    // folder, or on Windows the local application data folder).
    static QString defaultLockFile();
    // The lock stays on the machine: a lock that another machine wrote (a home
    // on NFS, a roaming profile) could never be seen to be stale here, since
    // only an owner on the same machine can be checked. In the runtime folder
    // when there is one, else in the application data folder with the host
    // name in its name.
    static QString lockFileFor(const QString &runtimeDir, const QString &appDataDir, const QString &hostName);

    // True: this is the first instance and now listens (at once, without
    // asking anyone). False: another instance runs; it was asked to show its
    // window, waiting at most the hand-over time-out; this one should exit.
    QCoro::Task<bool> claim();
    bool isPrimary() const { return m_primary; }
    // After a claim that returned false: whether the running instance took
    // the request for its window (false: it holds the lock but did not answer).
    bool ownerAnswered() const { return m_ownerAnswered; }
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
    bool m_ownerAnswered = false;
};

} // namespace corvanet

#pragma once

#include "core/tunnel/ServerItem.h"
#include "core/util/Timing.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace corvanet {

class Api;
class PreferenceStore;

// The state holder of the account's lines ("serversProvider"). The first
// watcher starts the fetch; when the last watcher goes away the list is
// dropped and the next watcher fetches again. While a fetch runs, readers see
// the previous list.
class Servers : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Loading, Data, Error };

    Servers(Api &api, PreferenceStore &prefs, const Timing &timing, QObject *parent = nullptr);

    // Registers a watcher (a screen); it is unregistered when destroyed.
    void watch(QObject *watcher);
    void unwatch(QObject *watcher);
    int watcherCount() const { return int(m_watchers.size()); }

    State state() const { return m_state; }
    // The current list, or while loading the previous one.
    const QList<ServerItem> &list() const { return m_list; }
    // Why the last fetch failed (state Error).
    const QString &error() const { return m_error; }

    // Fetches and becomes Data with the result (Error when the list cannot be read).
    QCoro::Task<QList<ServerItem>> build();
    // Up to five attempts, n x Timing::serverListRetryStep apart, none after a
    // sign-out (a 401 signs out); an empty list for every failure and for a
    // "code" other than 0. A line with a member of the wrong type throws
    // std::invalid_argument.
    QCoro::Task<QList<ServerItem>> getServerList();
    // getServerList, then the holder becomes Data with that list. Throws as getServerList.
    QCoro::Task<QList<ServerItem>> getServerListAndUpdate();

    // The line chosen for connections, remembered by its sn (SPKey_SERVERSN).
    QString storedServerSn() const;
    void setStoredServerSn(const QString &sn);
    // The line with `sn`, else the first; nothing for an empty list.
    static std::optional<ServerItem> pick(const QList<ServerItem> &list, const QString &sn);
    // The hosts of all lines joined with "," (the tunnel's direct routes).
    static QString directList(const QList<ServerItem> &list);
    // The lines of a "data" member ({"serverList": [...]}). Throws std::invalid_argument.
    static QList<ServerItem> readServerList(const Json &data);

signals:
    void changed();

private:
    void dispose();
    void setData(QList<ServerItem> list);

    Api &m_api;
    PreferenceStore &m_prefs;
    const Timing &m_timing;
    QSet<QObject *> m_watchers;
    State m_state = State::Idle;
    QList<ServerItem> m_list;
    QString m_error;
    quint64 m_generation = 0; // a build that outlived a disposal is ignored
};

} // namespace corvanet

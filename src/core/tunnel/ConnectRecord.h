#pragma once

#include "core/tunnel/RecordItem.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

namespace corvanet {

class Api;

// The state holder of the account's recent connection records
// ("connectRecordProvider"). Nothing displays them; every connection attempt
// refreshes them without waiting.
class ConnectRecord : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Loading, Data, Error };

    explicit ConnectRecord(Api &api, QObject *parent = nullptr);

    State state() const { return m_state; }
    const QList<RecordItem> &list() const { return m_list; }
    const QString &error() const { return m_error; }
    bool isStale() const { return m_stale; }

    // The list; fetched first when never fetched or marked stale.
    QCoro::Task<QList<RecordItem>> read();
    // Fetches and becomes Data (Error when "data" is not an array).
    QCoro::Task<QList<RecordItem>> build();
    // Asks for 30 records. Without a response: an empty list. Records that
    // cannot be read, or whose time is not a date, are skipped; the others get
    // their time in local "yyyy-MM-dd HH:mm:ss". Throws std::invalid_argument
    // when "data" is not an array.
    QCoro::Task<QList<RecordItem>> getRecordList();
    // Marks the list stale and starts fetching it again (not waited for; a
    // fetch still under way is superseded). No result.
    void updateRecord();

    // The records of a "data" member (pure). Throws std::invalid_argument when it is not an array.
    static QList<RecordItem> readRecords(const Json &data);

signals:
    void changed();

private:
    Api &m_api;
    State m_state = State::Idle;
    QList<RecordItem> m_list;
    QString m_error;
    bool m_stale = true;
    quint64 m_generation = 0;
};

} // namespace corvanet

#include "core/tunnel/ConnectRecord.h"

#include "core/api/Api.h"

#include <QPointer>

#include <stdexcept>

namespace corvanet {

ConnectRecord::ConnectRecord(Api &api, QObject *parent) : QObject(parent), m_api(api) {}

QList<RecordItem> ConnectRecord::readRecords(const Json &data)
{
    if (!data.is_array())
        throw std::invalid_argument("\"data\" is not an array");
    QList<RecordItem> out;
    for (const Json &element : data) {
        try {
            RecordItem record = RecordItem::fromJson(element);
            const std::optional<QString> local = recordLocalTime(record.time);
            if (!local)
                continue;
            record.time = *local;
            out << record;
        } catch (const std::invalid_argument &) {
            // an unreadable record is left out
        }
    }
    return out;
}

QCoro::Task<QList<RecordItem>> ConnectRecord::getRecordList()
{
    const std::optional<HttpResponse> response = co_await m_api.getAccountRecord();
    if (!response)
        co_return {};
    co_return readRecords(response->data());
}

QCoro::Task<QList<RecordItem>> ConnectRecord::build()
{
    QPointer<ConnectRecord> self(this);
    const quint64 generation = ++m_generation;
    m_stale = false;
    m_state = State::Loading;
    emit changed();
    try {
        QList<RecordItem> list = co_await getRecordList();
        if (self && m_generation == generation) {
            m_list = list;
            m_state = State::Data;
            m_error.clear();
            emit changed();
        }
        co_return list;
    } catch (const std::exception &err) {
        if (self && m_generation == generation) {
            m_state = State::Error;
            m_error = QString::fromUtf8(err.what());
            emit changed();
        }
    }
    co_return QList<RecordItem>{};
}

QCoro::Task<QList<RecordItem>> ConnectRecord::read()
{
    if (m_stale || m_state == State::Idle)
        co_return co_await build();
    co_return QList<RecordItem>(m_list); // a copy: QCoro 0.8 moves from an lvalue given to co_return
}

void ConnectRecord::updateRecord()
{
    m_stale = true;
    // Nothing reads the holder on the way: the fetch starts here and nobody
    // waits for it. build() keeps its own failures (the holder's error state).
    build();
}

} // namespace corvanet

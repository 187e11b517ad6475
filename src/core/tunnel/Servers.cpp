/*
 * Fetches the account's server list, shares it with the registered watchers and chooses a line
 * from it. The first watcher starts build(), which gets the list through getServerList() and
 * readServerList() and publishes it with setData() and changed(). A generation counter ties the
 * asynchronous parts together: a disposal or a newer fetch raises it, and an older build then
 * leaves the state alone.
 */
#include "core/tunnel/Servers.h"

#include "core/api/Api.h"
#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"
#include "core/util/OwnedSleep.h"

#include <QPointer>

#include <stdexcept>

namespace corvanet {

namespace {
constexpr int kServerListAttempts = 5;
}

Servers::Servers(Api &api, PreferenceStore &prefs, const Timing &timing, QObject *parent)
    : QObject(parent), m_api(api), m_prefs(prefs), m_timing(timing)
{
}

void Servers::watch(QObject *watcher)
{
    // A repeated registration would add a second destroyed connection for the same watcher.
    if (!watcher || m_watchers.contains(watcher))
        return;
    m_watchers.insert(watcher);
    connect(watcher, &QObject::destroyed, this, [this, watcher] { unwatch(watcher); });
    // Only Idle starts a fetch. After an Error a further watcher sees that error, and watching
    // fetches again only once the last watcher has gone and dispose() has reset the state.
    if (m_state == State::Idle)
        build();
}

void Servers::unwatch(QObject *watcher)
{
    if (!m_watchers.remove(watcher))
        return;
    // Without this, a watcher that leaves and returns would collect one destroyed connection per
    // visit.
    disconnect(watcher, &QObject::destroyed, this, nullptr);
    if (m_watchers.isEmpty())
        dispose();
}

void Servers::dispose()
{
    // A build still waiting holds the old number, so its result cannot fill the list again after
    // the reset.
    ++m_generation;
    m_state = State::Idle;
    m_list.clear();
    m_error.clear();
    emit changed();
}

void Servers::setData(QList<ServerItem> list)
{
    m_list = std::move(list);
    m_state = State::Data;
    m_error.clear();
    emit changed();
}

QCoro::Task<QList<ServerItem>> Servers::build()
{
    QPointer<Servers> self(this);
    const quint64 generation = ++m_generation;
    m_state = State::Loading;
    emit changed();
    try {
        QList<ServerItem> list = co_await getServerList();
        // self is tested first because the object may have been deleted during the wait, and
        // m_generation is a member.
        if (self && m_generation == generation)
            setData(list);
        // The caller gets the fetched list even when the holder did not adopt it.
        co_return list;
    } catch (const std::exception &err) {
        if (self && m_generation == generation) {
            m_state = State::Error;
            m_error = QString::fromUtf8(err.what());
            emit changed();
        }
    }
    co_return QList<ServerItem>{};
}

QList<ServerItem> Servers::readServerList(const Json &data)
{
    if (data.is_null())
        return {};
    if (!data.is_object())
        throw std::invalid_argument("\"data\" is not an object");
    const auto it = data.find("serverList");
    if (it == data.end() || it->is_null())
        return {};
    if (!it->is_array())
        throw std::invalid_argument("\"serverList\" is not an array");
    QList<ServerItem> out;
    for (const Json &element : *it)
        out << ServerItem::fromJson(element);
    return out;
}

QCoro::Task<QList<ServerItem>> Servers::getServerList()
{
    QPointer<Servers> self(this);
    // A sign-out ends the fetch: a 401 signs out, and a retry would then go
    // without a token and be refused again.
    const bool wasSignedIn = m_api.signedIn();
    // True only for a session that ended during the fetch; a fetch begun while signed out keeps
    // its retries. The lambda reads members, so self must be checked before it is called after a
    // wait.
    auto signedOut = [this, wasSignedIn] { return wasSignedIn && !m_api.signedIn(); };
    for (int attempt = 1; attempt <= kServerListAttempts; ++attempt) {
        const std::optional<HttpResponse> response = co_await m_api.getServerList();
        if (!self)
            co_return {};
        // Any response settles the fetch, with a refusing code too; only a missing response leads
        // to another attempt.
        if (response) {
            if (response->code() != 0)
                co_return {};
            co_return readServerList(response->data());
        }
        if (signedOut())
            co_return {};
        if (attempt < kServerListAttempts) {
            // The wait grows with the attempt: 1, 2, 3 and 4 steps, so ten steps in all before the
            // fifth and last attempt.
            co_await sleepWhileAlive(this, attempt * m_timing.serverListRetryStep);
            if (!self || signedOut())
                co_return {};
        }
    }
    co_return {};
}

QCoro::Task<QList<ServerItem>> Servers::getServerListAndUpdate()
{
    QPointer<Servers> self(this);
    QList<ServerItem> list = co_await getServerList();
    if (self) {
        ++m_generation; // supersedes a build still running
        setData(list);
    }
    co_return list;
}

QString Servers::storedServerSn() const
{
    return m_prefs.getString(PrefKey::SPKey_SERVERSN).value_or(QString());
}

void Servers::setStoredServerSn(const QString &sn)
{
    m_prefs.setString(PrefKey::SPKey_SERVERSN, sn);
}

std::optional<ServerItem> Servers::pick(const QList<ServerItem> &list, const QString &sn)
{
    if (list.isEmpty())
        return std::nullopt;
    // An empty sn matches nothing, not even a line whose own sn is empty, and so falls through to
    // the first line.
    for (const ServerItem &item : list)
        if (!sn.isEmpty() && item.sn == sn)
            return item;
    return list.constFirst();
}

QString Servers::directList(const QList<ServerItem> &list)
{
    QStringList hosts;
    for (const ServerItem &item : list)
        hosts << item.server;
    return hosts.join(QLatin1Char(','));
}

} // namespace corvanet

/*
 * Holds the store as one JSON object in memory and replaces the file as a whole. open() fills
 * m_values and has to run before other calls, because it discards what is there; the getters look
 * only in memory. Setters change m_values and go through scheduleFlush() to a single flush() on a
 * later event-loop pass. m_dirty marks memory as ahead of the file, m_flushScheduled marks a
 * pending timer.
 */
#include "core/storage/PreferenceStore.h"

#include "platform/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace corvanet {

PreferenceStore::PreferenceStore(QString filePath, QObject *parent) : QObject(parent), m_path(std::move(filePath)) {}

PreferenceStore::~PreferenceStore()
{
    // A pending timer is dropped together with this object, so the last changes have to be written
    // here.
    flush();
}

QString PreferenceStore::stagingPath() const
{
    return m_path + QStringLiteral(".saving");
}

void PreferenceStore::open()
{
    // A write that never reached its rename left only its staging file; the
    // store itself holds the value before it.
    QFile::remove(stagingPath());
    // Reset before the returns and throws below, so a failed open() leaves an empty store rather
    // than earlier values.
    m_values = Json::object();
    QFile f(m_path);
    if (!f.exists())
        return;
    if (!f.open(QIODevice::ReadOnly))
        throw OpenError("cannot read " + m_path.toStdString());
    const auto parsed = parseJson(f.readAll());
    if (!parsed || !parsed->is_object())
        throw OpenError("not a preference file: " + m_path.toStdString());
    m_values = *parsed;
}

bool PreferenceStore::contains(const QString &key) const
{
    return m_values.contains(ss(key));
}

std::optional<QString> PreferenceStore::getString(const QString &key) const
{
    const auto it = m_values.find(ss(key));
    // A value of another type counts as absent: after setInt(key, 5), getString(key) gives
    // nothing.
    if (it == m_values.end() || !it->is_string())
        return std::nullopt;
    return qs(it->get<std::string>());
}

std::optional<qint64> PreferenceStore::getInt(const QString &key) const
{
    const auto it = m_values.find(ss(key));
    if (it == m_values.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

std::optional<bool> PreferenceStore::getBool(const QString &key) const
{
    const auto it = m_values.find(ss(key));
    if (it == m_values.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

std::optional<QStringList> PreferenceStore::getStringList(const QString &key) const
{
    const auto it = m_values.find(ss(key));
    if (it == m_values.end() || !it->is_array())
        return std::nullopt;
    QStringList out;
    for (const auto &v : *it) {
        // One element that is not a text voids the whole list: ["a", 1] gives nothing, not ["a"].
        if (!v.is_string())
            return std::nullopt;
        out << qs(v.get<std::string>());
    }
    return out;
}

void PreferenceStore::setString(const QString &key, const QString &value)
{
    m_values[ss(key)] = ss(value);
    scheduleFlush();
}

void PreferenceStore::setInt(const QString &key, qint64 value)
{
    m_values[ss(key)] = value;
    scheduleFlush();
}

void PreferenceStore::setBool(const QString &key, bool value)
{
    m_values[ss(key)] = value;
    scheduleFlush();
}

void PreferenceStore::setStringList(const QString &key, const QStringList &value)
{
    Json arr = Json::array();
    for (const QString &s : value)
        arr.push_back(ss(s));
    m_values[ss(key)] = std::move(arr);
    scheduleFlush();
}

void PreferenceStore::remove(const QString &key)
{
    m_values.erase(ss(key));
    scheduleFlush();
}

void PreferenceStore::scheduleFlush()
{
    // Set before the early return, so a change made while a timer is pending is covered by that
    // timer's flush.
    m_dirty = true;
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    // Coalesces a burst of writes (one per keystroke on the settings screen)
    // into one file replacement.
    QTimer::singleShot(0, this, [this] {
        // Cleared before flush(), so a setter called from a writeFailed handler can schedule
        // another run.
        m_flushScheduled = false;
        flush();
    });
}

bool PreferenceStore::flush()
{
    if (!m_dirty)
        return true;
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        emit writeFailed(QStringLiteral("cannot create ") + info.absolutePath());
        return false;
    }
    if (const std::optional<QString> failure = replaceFileDurably(m_path, stagingPath(), dumpJson(m_values).toUtf8())) {
        // m_dirty stays true after a failure. No retry is scheduled here; the next setter, flush()
        // call or the destructor tries again.
        emit writeFailed(*failure);
        return false;
    }
    m_dirty = false;
    return true;
}

} // namespace corvanet

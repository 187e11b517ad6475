#pragma once

#include "core/util/Json.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace corvanet {

// The per-user key-value store: a JSON object in one file. Reads come from
// memory; writes update memory at once and reach the disk shortly after
// (coalesced; written to "<file>.saving", flushed to the disk, renamed over
// the file; readable by the user only), so neither a killed process nor a
// power loss leaves a half-written or empty store.
class PreferenceStore : public QObject {
    Q_OBJECT
public:
    struct OpenError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    explicit PreferenceStore(QString filePath, QObject *parent = nullptr);
    ~PreferenceStore() override;

    // Loads the file (a missing file is an empty store). Throws OpenError for a
    // file that cannot be read or is not a JSON object.
    void open();
    const QString &filePath() const { return m_path; }

    bool contains(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;

    void setString(const QString &key, const QString &value);
    void setInt(const QString &key, qint64 value);
    void setBool(const QString &key, bool value);
    void setStringList(const QString &key, const QStringList &value);
    void remove(const QString &key);

    // Writes pending changes now. Returns false when the file could not be written.
    bool flush();

signals:
    void writeFailed(const QString &reason);

private:
    void scheduleFlush();
    // Where a write is staged before it replaces the file.
    QString stagingPath() const;

    QString m_path;
    Json m_values = Json::object();
    bool m_dirty = false;
    bool m_flushScheduled = false;
};

} // namespace corvanet

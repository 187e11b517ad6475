#pragma once

#include <QObject>

namespace corvanet {

// What the update dialog shows: whether it may be closed, and the download's
// progress. It outlives the dialog (closing the optional dialog does not stop
// an update under way); once disposed it still takes changes but announces
// none, so nothing redraws a closed dialog.
class UpdateModalState : public QObject {
    Q_OBJECT
public:
    explicit UpdateModalState(bool closable, QObject *parent = nullptr);

    bool closable() const { return m_closable; }
    bool downloading() const { return m_downloading; }
    // Fraction downloaded, rounded to two decimals (0 while the total is unknown).
    double progress() const { return m_progress; }
    // Bytes received and the total the server announced (-1 or 0: unknown).
    qint64 received() const { return m_received; }
    qint64 total() const { return m_total; }
    bool disposed() const { return m_disposed; }

    // The progress as a whole percentage (0.42 -> 42).
    int percent() const;
    // Downloading without a known total: the bar can only show activity.
    bool indeterminate() const { return m_downloading && m_total <= 0; }

    // Downloading, progress 0.
    void startDownload();
    void reportProgress(qint64 received, qint64 total);
    // Back to the button, progress 0.
    void endDownload();
    // The dialog went away.
    void dispose();

    // received / total rounded to two decimals; 0 when the total is unknown.
    static double roundedProgress(qint64 received, qint64 total);

signals:
    void changed();

private:
    void announce();

    bool m_closable;
    bool m_downloading = false;
    double m_progress = 0;
    qint64 m_received = 0;
    qint64 m_total = -1;
    bool m_disposed = false;
};

} // namespace corvanet

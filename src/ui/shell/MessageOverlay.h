#pragma once

#include "core/util/Timing.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QTimer;
class QVariantAnimation;

namespace corvanet {

// The one message overlay of the window: a dark box in the centre showing
// the spinner or a short message. Only the box itself takes clicks (no mask:
// the page around it stays usable); a tap on it dismisses it. Showing
// anything replaces what was showing. Messages go after Timing::toast.
class MessageOverlay : public QWidget {
    Q_OBJECT
public:
    enum class Kind { none, spinner, error, success, toast };

    MessageOverlay(QWidget *host, const Timing &timing);

    void showSpinner();
    void showError(const QString &text);
    void showSuccess(const QString &text);
    void showToast(const QString &text, milliseconds duration);
    void showToast(const QString &text) { showToast(text, m_timing.toast); }
    void dismiss();

    Kind kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    bool isShowing() const { return m_kind != Kind::none; }

signals:
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void present(Kind kind, const QString &text, milliseconds duration);
    void place();
    QRect textRect(const QRect &box) const;

    const Timing m_timing;
    QPointer<QWidget> m_host;
    Kind m_kind = Kind::none;
    QString m_text;
    QTimer *m_timer;
    QVariantAnimation *m_spin;
    qreal m_angle = 0;
};

} // namespace corvanet

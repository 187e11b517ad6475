#pragma once

#include "core/util/Timing.h"

#include <QWidget>

class QLabel;
class QTimer;

namespace corvanet {

class Navigator;

// A short note at the bottom of the current page for the given time. A new
// one replaces the one showing; it goes with its page.
class SnackBar : public QWidget {
    Q_OBJECT
public:
    static SnackBar *showOn(Navigator &navigator, const QString &text, milliseconds duration);
    // The snack bar showing on the current page, if any.
    static SnackBar *current(Navigator &navigator);

    QString text() const;
    void dismiss();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SnackBar(QWidget *page, const QString &text, milliseconds duration);
    void place();

    QLabel *m_label;
    QTimer *m_timer;
};

} // namespace corvanet

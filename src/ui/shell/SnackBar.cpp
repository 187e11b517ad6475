/*
 * Lays a text bar along the bottom edge of the navigator's current page and takes it away by timer
 * or replacement. showOn dismisses the bar that current finds, then builds a new one whose
 * constructor starts the timer, places it and shows it. The page is the parent and owns the bar,
 * so a returned pointer must not be used once the bar is dismissed or the page is gone.
 */
#include "ui/shell/SnackBar.h"

#include "ui/shell/Navigator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace corvanet {

SnackBar::SnackBar(QWidget *page, const QString &text, milliseconds duration)
    : QWidget(page), m_label(new QLabel(text, this)), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#snackBar{background:#323232;}"));
    m_label->setObjectName(QStringLiteral("snackBarText"));
    m_label->setWordWrap(true);
    m_label->setStyleSheet(QStringLiteral("color:white;font-size:14px;background:transparent;"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->addWidget(m_label);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SnackBar::dismiss);
    m_timer->start(duration);
    // No layout of the page manages the bar, so it watches the page's resizes to stay at the
    // bottom.
    page->installEventFilter(this);
    place();
    show();
    raise();
}

SnackBar *SnackBar::showOn(Navigator &navigator, const QString &text, milliseconds duration)
{
    QWidget *page = navigator.currentWidget();
    if (!page)
        return nullptr;
    if (SnackBar *old = current(navigator))
        old->dismiss();
    return new SnackBar(page, text, duration);
}

SnackBar *SnackBar::current(Navigator &navigator)
{
    QWidget *page = navigator.currentWidget();
    if (!page)
        return nullptr;
    // A dismissed bar stays a child until its deferred deletion runs; being hidden, it is skipped
    // here.
    for (SnackBar *s : page->findChildren<SnackBar *>(QString(), Qt::FindDirectChildrenOnly))
        if (s->isVisibleTo(page))
            return s;
    return nullptr;
}

QString SnackBar::text() const
{
    return m_label->text();
}

void SnackBar::dismiss()
{
    m_timer->stop();
    hide();
    deleteLater();
}

void SnackBar::place()
{
    QWidget *page = parentWidget();
    const int w = page->width();
    // Wrapped text needs more height on a narrow page; sizeHint serves when no height for the
    // width is given.
    const int h = heightForWidth(w) > 0 ? heightForWidth(w) : sizeHint().height();
    setGeometry(0, page->height() - h, w, h);
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

} // namespace corvanet

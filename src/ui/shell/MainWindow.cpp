/*
 * Shows one page at a time in a window of fixed size and turns window events into signals. A close
 * attempt is refused and only announced until m_closeAllowed is set.
 */
#include "ui/shell/MainWindow.h"

#include <QCloseEvent>
#include <QStackedLayout>
#include <QWindowStateChangeEvent>

namespace corvanet {

MainWindow::MainWindow(QWidget *parent) : QWidget(parent), m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Corvanet"));
    setFixedSize(kWidth, kHeight);
    m_stack->setContentsMargins(0, 0, 0, 0);
}

void MainWindow::setPage(QWidget *page)
{
    // Going on with the current page would delete it below.
    if (m_page == page)
        return;
    QWidget *old = m_page;
    m_page = page;
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    // The old page leaves after the new one is current, and its deferred deletion lets a page
    // replace itself from its own slot.
    if (old) {
        m_stack->removeWidget(old);
        old->deleteLater();
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_closeAllowed) {
        event->accept();
        return;
    }
    event->ignore();
    emit closeRequested();
}

void MainWindow::changeEvent(QEvent *event)
{
    // Losing activation raises the same event, hence the second test.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        emit windowActivated();
    if (event->type() == QEvent::WindowStateChange) {
        const auto *e = static_cast<QWindowStateChangeEvent *>(event);
        if ((e->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized))
            emit windowRestored();
    }
    QWidget::changeEvent(event);
}

} // namespace corvanet

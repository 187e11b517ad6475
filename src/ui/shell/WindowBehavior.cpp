/*
 * Decides how the main window is shown, hidden and brought back. Closing hides or minimises it; a
 * one-time timer, a restore or an activation reveals it through revealWindow.
 */
#include "ui/shell/WindowBehavior.h"

#include "ui/shell/MainWindow.h"

#include <QTimer>

namespace corvanet {

void showWindow(QWidget &window)
{
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    if (window.windowState() & Qt::WindowMinimized)
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
}

void revealWindow(QWidget &window)
{
    // Activation events lead here too; returning early keeps them from raising and activating the
    // window again.
    if (window.isVisible() && !(window.windowState() & Qt::WindowMinimized))
        return;
    showWindow(window);
    window.raise();
    window.activateWindow();
}

QMetaObject::Connection useCloseBehavior(MainWindow &window, std::function<bool()> canHide)
{
    return QObject::connect(&window, &MainWindow::closeRequested, &window, [w = &window, canHide] {
        if (!canHide || canHide())
            w->hide();
        else
            w->showMinimized();
    });
}

WindowShowOnActivate::WindowShowOnActivate(MainWindow &window, milliseconds delay, QObject *parent)
    : QObject(parent), m_window(&window), m_timer(new QTimer(this))
{
    auto reveal = [this] {
        // The window may be destroyed before the timer fires; the QPointer is then null.
        if (m_window)
            revealWindow(*m_window);
    };
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, reveal);
    m_timer->start(delay);
    connect(&window, &MainWindow::windowRestored, this, reveal);
    connect(&window, &MainWindow::windowActivated, this, reveal);
}

} // namespace corvanet

#pragma once

#include "core/util/Timing.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

class QTimer;
class QWidget;

namespace corvanet {

class MainWindow;

// Shows the window, restoring it first when minimised (no focus request).
void showWindow(QWidget &window);
// "Reveal": when the window is hidden or minimised, show it and focus it;
// a window already on screen is left alone.
void revealWindow(QWidget &window);

// The close button hides the window; the program, the tunnel and the tray
// stay. When `canHide` says nothing could bring a hidden window back (no
// tray on the desktop), the window is minimised instead and stays on the
// task bar. Disconnect the returned connection to tear it down.
QMetaObject::Connection useCloseBehavior(MainWindow &window, std::function<bool()> canHide = {});

// Reveals the window once `delay` after the root view first shows, and on
// every restore and focus event of the window.
class WindowShowOnActivate : public QObject {
    Q_OBJECT
public:
    WindowShowOnActivate(MainWindow &window, milliseconds delay, QObject *parent = nullptr);

private:
    QPointer<MainWindow> m_window;
    QTimer *m_timer;
};

} // namespace corvanet

#pragma once

// Notices the first frame of a widget: its first paint event, then one more
// turn of the event loop, by which the painted backing store has been flushed
// to the window. Both the minimal window and the client use it, so both pay
// the same for being watched.

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace corvanet::bench {

class FirstFrame : public QObject {
public:
    // `target` names the widget whose frame counts (it may not exist yet);
    // `done` runs once, after its first frame.
    FirstFrame(std::function<QWidget *()> target, std::function<void()> done)
        : m_target(std::move(target)), m_done(std::move(done))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        QWidget *target = m_target();
        auto *widget = static_cast<QWidget *>(watched);
        if (!target || (widget != target && !target->isAncestorOf(widget)))
            return false;
        QCoreApplication::instance()->removeEventFilter(this);
        // The flush follows the paint events of the same update.
        QTimer::singleShot(0, this, [this] { m_done(); });
        return false;
    }

private:
    std::function<QWidget *()> m_target;
    std::function<void()> m_done;
};

} // namespace corvanet::bench

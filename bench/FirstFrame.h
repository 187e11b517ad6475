#pragma once

// Notices the first frame of a widget: the moment the event that painted it
// (an update request or an expose) has been handled, so the painted backing
// store has reached the window. Paint events are sent inside that event's
// handling; the outermost notify() returning after one of them is the frame.
// This does not depend on the order of queued events or event filters, which
// the client's own start-up also uses. The minimal window and the client both
// wrap their application class in it, so both pay the same for being watched.

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <functional>

namespace corvanet::bench {

template<typename App>
class FirstFrameApp : public App {
public:
    FirstFrameApp(int &argc, char **argv) : App(argc, argv) {}

    // `target` names the widget whose frame counts (it may not exist yet);
    // `done` runs once, right after its first frame.
    void watchFirstFrame(std::function<QWidget *()> target, std::function<void()> done)
    {
        m_target = std::move(target);
        m_done = std::move(done);
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_done && event->type() == QEvent::Paint && receiver->isWidgetType()) {
            QWidget *target = m_target();
            auto *widget = static_cast<QWidget *>(receiver);
            if (target && (widget == target || target->isAncestorOf(widget)))
                m_painted = true;
        }
        ++m_depth;
        const bool handled = App::notify(receiver, event);
        --m_depth;
        if (m_painted && m_depth == 0 && m_done) {
            const std::function<void()> done = std::move(m_done);
            m_done = nullptr;
            done();
        }
        return handled;
    }

private:
    std::function<QWidget *()> m_target;
    std::function<void()> m_done;
    bool m_painted = false;
    int m_depth = 0;
};

} // namespace corvanet::bench

#pragma once

#include <QWidget>

class QStackedLayout;

namespace corvanet {

class AppContext;

// The application's view once the preference store is open. It hosts the
// navigator's area; the start-up routines run after its first frame.
class RootView : public QWidget {
    Q_OBJECT
public:
    explicit RootView(AppContext &context, QWidget *parent = nullptr);

    // The area in which the navigator shows its screens.
    QWidget *navigatorArea() const { return m_area; }

signals:
    void goingAway();

private:
    AppContext &m_context;
    QWidget *m_area;
};

} // namespace corvanet

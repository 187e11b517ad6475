#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

namespace corvanet {

class AppContext;
class Navigator;

// Base of every page the navigator shows. A screen sets all of its visible
// texts in retranslate(): the navigator calls it right after the factory
// built the screen and again after every language switch, on every live
// screen, so typed text, scroll positions and the history stay as they are.
class Screen : public QWidget {
    Q_OBJECT
public:
    Screen(AppContext &context, Navigator &navigator, QWidget *parent = nullptr);

    // Re-applies every visible text in the current language.
    virtual void retranslate() {}
    // Runs once, right after the screen's first frame.
    virtual void onShown() {}
    // Runs once when the screen leaves the stack (popped, or replaced by go()).
    // Stop timers here; the widget itself is deleted shortly after.
    virtual void onGoingAway() {}
    // Asked by Navigator::maybePop() (a back button); false keeps the screen.
    virtual QCoro::Task<bool> onWillPop();

    AppContext &context() const { return m_context; }
    Navigator &navigator() const { return m_navigator; }
    // The text of a Chinese/English pair for the current language.
    QString tr2(const QString &zh, const QString &en) const;
    bool isChinese() const;

    // Route name this screen was opened under ("" for the navigator's error page).
    const QString &routeName() const { return m_routeName; }
    // True once the screen has left the stack; coroutines that resume after a
    // wait check this (besides their QPointer) before acting.
    bool isGoingAway() const { return m_goingAway; }

private:
    friend class Navigator;
    AppContext &m_context;
    Navigator &m_navigator;
    QString m_routeName;
    bool m_shown = false;
    bool m_goingAway = false;
};

} // namespace corvanet

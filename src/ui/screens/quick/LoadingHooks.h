#pragma once

#include <functional>

namespace corvanet {

// How a sign-in flow shows and hides its screen's blocking loading indicator
// without knowing the widget. Both must be safe to call after the screen went
// away (they capture a QPointer).
struct LoadingHooks {
    std::function<void()> show;
    std::function<void()> hide;

    void showNow() const
    {
        if (show)
            show();
    }
    void hideNow() const
    {
        if (hide)
            hide();
    }
};

} // namespace corvanet

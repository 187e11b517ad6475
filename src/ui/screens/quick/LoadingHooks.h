#pragma once

#include "ui/shell/GlobalLoading.h"

#include <QObject>
#include <QPointer>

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

    // Hooks driving `loading`, a member of `owner`; both do nothing once the owner is gone.
    static LoadingHooks of(QObject *owner, GlobalLoading &loading)
    {
        QPointer<QObject> self(owner);
        GlobalLoading *target = &loading;
        return LoadingHooks{[self, target] {
                                if (self)
                                    target->show();
                            },
                            [self, target] {
                                if (self)
                                    target->hide();
                            }};
    }
};

} // namespace corvanet

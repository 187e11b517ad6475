#pragma once

#include <QPointer>

namespace corvanet {

class ModalLayer;
class Navigator;

// A blocking loading indicator for one flow. Every show() is paired with one
// hide(); a hide() without a show(), or a second one, does nothing, so flows
// may call hide() on every exit path. While shown, a transparent modal layer
// over the whole window takes every click and key (no back either) and shows
// an activity indicator of radius 20 in the centre.
class GlobalLoading {
public:
    explicit GlobalLoading(Navigator &navigator);
    ~GlobalLoading();
    GlobalLoading(const GlobalLoading &) = delete;
    GlobalLoading &operator=(const GlobalLoading &) = delete;

    // Does nothing while the navigator has no current page.
    void show();
    void hide();
    bool isShown() const { return m_shown; }

private:
    Navigator &m_navigator;
    bool m_shown = false;
    QPointer<ModalLayer> m_layer;
};

} // namespace corvanet

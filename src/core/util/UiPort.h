#pragma once

#include <QString>
#include <QVariant>

#include <chrono>

namespace corvanet {

// The narrow way non-UI code reaches the current screen: the language for
// text pairs, the message overlay and navigation by route name. The shell
// implements it on top of the navigator; tests use a recording fake.
class UiPort {
public:
    virtual ~UiPort() = default;

    // True when the current language is Chinese.
    virtual bool isChinese() const = 0;
    // Picks the text of a Chinese/English pair for the current language.
    QString tr2(const QString &zh, const QString &en) const { return isChinese() ? zh : en; }

    // Whether the navigator has a current screen (dialogs and texts need one).
    virtual bool hasCurrentScreen() const = 0;

    // Message overlay: one thing at a time; a new message replaces what shows.
    virtual void showSpinner() = 0;
    virtual void dismiss() = 0;
    virtual void showError(const QString &text) = 0;
    virtual void showSuccess(const QString &text) = 0;
    virtual void showToast(const QString &text, std::chrono::milliseconds duration) = 0;
    void showToast(const QString &text) { showToast(text, std::chrono::milliseconds(2000)); }

    // Replaces the whole navigation stack with the named route.
    virtual void goTo(const QString &routeName, const QVariant &extra = {}) = 0;
};

} // namespace corvanet

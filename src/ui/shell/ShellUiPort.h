#pragma once

#include "core/util/UiPort.h"

namespace corvanet {

class Lang;
class MessageOverlay;
class Navigator;

// What non-UI code may ask of the screen, served by the shell: the language,
// the message overlay and navigation by route name.
class ShellUiPort final : public UiPort {
public:
    ShellUiPort(Navigator &navigator, MessageOverlay &overlay, const Lang &lang);

    bool isChinese() const override;
    bool hasCurrentScreen() const override;
    void showSpinner() override;
    void dismiss() override;
    void showError(const QString &text) override;
    void showSuccess(const QString &text) override;
    void showToast(const QString &text, std::chrono::milliseconds duration) override;
    using UiPort::showToast;
    void goTo(const QString &routeName, const QVariant &extra = {}) override;

private:
    Navigator &m_navigator;
    MessageOverlay &m_overlay;
    const Lang &m_lang;
};

} // namespace corvanet

/*
 * Forwards each UiPort call to the navigator, the overlay or the language object; it keeps only
 * references to the three, so they must outlive the port.
 */
#include "ui/shell/ShellUiPort.h"

#include "ui/l10n/Lang.h"
#include "ui/shell/MessageOverlay.h"
#include "ui/shell/Navigator.h"

namespace corvanet {

ShellUiPort::ShellUiPort(Navigator &navigator, MessageOverlay &overlay, const Lang &lang)
    : m_navigator(navigator), m_overlay(overlay), m_lang(lang)
{
}

bool ShellUiPort::isChinese() const
{
    return m_lang.isChinese();
}

bool ShellUiPort::hasCurrentScreen() const
{
    // No current widget means no screen, the same condition under which SnackBar::showOn shows
    // nothing and returns null.
    return m_navigator.currentWidget() != nullptr;
}

void ShellUiPort::showSpinner()
{
    m_overlay.showSpinner();
}

void ShellUiPort::dismiss()
{
    m_overlay.dismiss();
}

void ShellUiPort::showError(const QString &text)
{
    m_overlay.showError(text);
}

void ShellUiPort::showSuccess(const QString &text)
{
    m_overlay.showSuccess(text);
}

void ShellUiPort::showToast(const QString &text, std::chrono::milliseconds duration)
{
    m_overlay.showToast(text, duration);
}

void ShellUiPort::goTo(const QString &routeName, const QVariant &extra)
{
    m_navigator.go(routeName, extra);
}

} // namespace corvanet

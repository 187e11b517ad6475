/*
 * Puts a text on the clipboard, then confirms it with a snack bar over the given navigator.
 */
#include "ui/shell/CopyText.h"

#include "app/AppContext.h"
#include "ui/l10n/Lang.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/SnackBar.h"

#include <QClipboard>
#include <QGuiApplication>

namespace corvanet {

void copyText(const QString &text, Navigator &navigator)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    AppContext &ctx = navigator.context();
    // The context may have no language object yet; the note is then in Chinese.
    const QString note = ctx.hasLang() ? ctx.lang().tr2(QStringLiteral("已复制"), QStringLiteral("Copied"))
                                       : QStringLiteral("已复制");
    SnackBar::showOn(navigator, note, ctx.timing.snackBar);
}

} // namespace corvanet

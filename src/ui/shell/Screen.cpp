#include "ui/shell/Screen.h"

#include "app/AppContext.h"
#include "ui/l10n/Lang.h"

namespace corvanet {

Screen::Screen(AppContext &context, Navigator &navigator, QWidget *parent)
    : QWidget(parent), m_context(context), m_navigator(navigator)
{
    // Pages are opaque: nothing of the page below shows through.
    setAutoFillBackground(true);
}

QCoro::Task<bool> Screen::onWillPop()
{
    co_return true;
}

QString Screen::tr2(const QString &zh, const QString &en) const
{
    return m_context.lang().tr2(zh, en);
}

bool Screen::isChinese() const
{
    return m_context.lang().isChinese();
}

} // namespace corvanet

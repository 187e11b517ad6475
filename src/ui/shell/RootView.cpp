/*
 * Builds the main view by nesting the navigator in an area widget that fills the window, then
 * creates the message overlay and a port that works on both. The port is created last because it
 * takes references to the other two.
 */
#include "ui/shell/RootView.h"

#include "app/AppContext.h"
#include "ui/l10n/Lang.h"
#include "ui/shell/MessageOverlay.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/ShellUiPort.h"

#include <QLocale>
#include <QVBoxLayout>

namespace corvanet {

RootView::RootView(AppContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_area(new QWidget(this))
{
    setObjectName(QStringLiteral("rootView"));
    m_area->setObjectName(QStringLiteral("navigatorArea"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_area);

    m_navigator = new Navigator(context, m_area);
    m_navigator->setOverlayHost(this);
    auto *areaLayout = new QVBoxLayout(m_area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->addWidget(m_navigator);

    m_overlay = new MessageOverlay(this, context.timing);
    Lang &lang = context.lang();
    m_port = std::make_unique<ShellUiPort>(*m_navigator, *m_overlay, lang);

    // The toolkit's own texts and formats follow the language too.
    QLocale::setDefault(lang.locale());
    // Passing this as context drops the connection with the view; the lambda rereads the locale at
    // each change.
    connect(&lang, &Lang::changed, this, [&lang] { QLocale::setDefault(lang.locale()); });
}

// Members are destroyed before the QWidget base deletes its children, so without the explicit
// delete the navigator would outlive m_port.
RootView::~RootView()
{
    // Screens leave while the port they may still use is alive.
    delete m_navigator;
    m_navigator = nullptr;
}

UiPort &RootView::uiPort() const
{
    return *m_port;
}

} // namespace corvanet

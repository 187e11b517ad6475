#include "ui/shell/RootView.h"

#include <QVBoxLayout>

namespace corvanet {

RootView::RootView(AppContext &context, QWidget *parent) : QWidget(parent), m_context(context), m_area(new QWidget(this))
{
    setObjectName(QStringLiteral("rootView"));
    m_area->setObjectName(QStringLiteral("navigatorArea"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_area);
}

} // namespace corvanet

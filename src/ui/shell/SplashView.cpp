#include "ui/shell/SplashView.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace corvanet {

SplashView::SplashView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("splashView"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto *logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("splashLogo"));
    const QPixmap pix(QStringLiteral(":/assets/images/newLogo.png"));
    if (!pix.isNull())
        logo->setPixmap(pix.scaledToHeight(30 * devicePixelRatioF(), Qt::SmoothTransformation));
    logo->setAlignment(Qt::AlignCenter);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(logo, 0, Qt::AlignCenter);
}

} // namespace corvanet

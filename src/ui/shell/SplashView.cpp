#include "ui/shell/SplashView.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

namespace corvanet {
namespace {

// The logo at a fixed logical height. It is scaled from the full picture at
// the pixel ratio it is painted at, so a high-DPI screen gets every device
// pixel of it instead of a 30-pixel picture enlarged.
class SplashLogo : public QWidget {
public:
    static constexpr int kHeight = 30;

    explicit SplashLogo(QWidget *parent) : QWidget(parent), m_source(QStringLiteral(":/assets/images/newLogo.png"))
    {
        setObjectName(QStringLiteral("splashLogo"));
        setAttribute(Qt::WA_TranslucentBackground);
        const int width = m_source.isNull() ? 0 : qRound(qreal(kHeight) * m_source.width() / m_source.height());
        setFixedSize(width, kHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_source.isNull())
            return;
        const qreal ratio = devicePixelRatioF();
        if (m_scaled.isNull() || m_scaled.devicePixelRatio() != ratio) {
            m_scaled = QPixmap::fromImage(
                m_source.scaled(size() * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            m_scaled.setDevicePixelRatio(ratio);
        }
        QPainter(this).drawPixmap(0, 0, m_scaled);
    }

private:
    QImage m_source;
    QPixmap m_scaled;
};

} // namespace

SplashView::SplashView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("splashView"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new SplashLogo(this), 0, Qt::AlignCenter);
}

} // namespace corvanet

/*
 * Draws a ring of fading ticks from one integer step. An endlessly looping one-second animation
 * advances the step, and painting turns each tick's distance behind it into opacity. Showing the
 * widget starts the animation and hiding it stops it, so a hidden indicator asks for no repaints.
 */
#include "ui/shell/ActivityIndicator.h"

#include <QPainter>
#include <QVariantAnimation>

namespace corvanet {
namespace {
constexpr int kTicks = 8;
}

ActivityIndicator::ActivityIndicator(int radius, QWidget *parent)
    : QWidget(parent), m_radius(radius), m_anim(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("activityIndicator"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(2 * radius, 2 * radius);
    m_anim->setStartValue(0);
    m_anim->setEndValue(kTicks);
    m_anim->setDuration(1000);
    m_anim->setLoopCount(-1);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        // The animation ends on kTicks itself, which the remainder folds onto step 0. It reports
        // values far more often than the step changes, so unchanged steps skip the repaint.
        const int step = v.toInt() % kTicks;
        if (step != m_step) {
            m_step = step;
            update();
        }
    });
}

bool ActivityIndicator::isAnimating() const
{
    return m_anim->state() == QAbstractAnimation::Running;
}

void ActivityIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const qreal r = m_radius;
    const qreal tickWidth = r / 4.0;
    const QRectF tick(-tickWidth / 2, -r, tickWidth, r / 2.0);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < kTicks; ++i) {
        // The leading tick is darkest; the trail fades.
        const int age = (m_step - i + kTicks) % kTicks;
        QColor c = m_color;
        // Opacity falls from 1.0 at age 0 to 0.2 at age 7. With m_step at 2, tick 2 is solid, tick
        // 1 has about 0.89 and tick 3, the oldest, 0.2.
        c.setAlphaF(1.0 - 0.8 * age / double(kTicks - 1));
        p.setBrush(c);
        p.save();
        p.rotate(360.0 * i / kTicks);
        p.drawRoundedRect(tick, tickWidth / 2, tickWidth / 2);
        p.restore();
    }
}

void ActivityIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_anim->start();
}

void ActivityIndicator::hideEvent(QHideEvent *event)
{
    m_anim->stop();
    QWidget::hideEvent(event);
}

} // namespace corvanet

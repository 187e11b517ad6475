/*
 * Draws a box centred over a host widget, holding either a turning arc or wrapped text with a
 * cross or tick above it for errors and successes. The show calls go through present(), which sets
 * kind and text first because place(), textRect() and paintEvent() read them. Texts leave when the
 * timer fires, while the spinner stays until it is replaced or dismissed. The timer and a press on
 * the box both end in dismiss().
 */
#include "ui/shell/MessageOverlay.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

namespace corvanet {
namespace {
constexpr int kMaxWidth = 260;
constexpr int kPadH = 20;
constexpr int kPadV = 14;
constexpr int kIcon = 36;
constexpr int kSpinnerBox = 84;
const QColor kBackground(0x26, 0x26, 0x26, 235);

// Measures in place() and draws in paintEvent(); with two different fonts the text could wrap to
// more lines than the box has room for.
QFont messageFont(const QWidget *w)
{
    QFont f = w->font();
    f.setPixelSize(14);
    return f;
}
} // namespace

MessageOverlay::MessageOverlay(QWidget *host, const Timing &timing)
    : QWidget(host), m_timing(timing), m_host(host), m_timer(new QTimer(this)), m_spin(new QVariantAnimation(this))
{
    // ModalLayer::open() looks for this name among the host's direct children to raise the overlay
    // above a new layer.
    setObjectName(QStringLiteral("messageOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    hide();
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &MessageOverlay::dismiss);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(900);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_angle = v.toReal();
        update();
    });
    if (host)
        host->installEventFilter(this);
}

void MessageOverlay::showSpinner()
{
    present(Kind::spinner, QString(), milliseconds(0));
}

void MessageOverlay::showError(const QString &text)
{
    present(Kind::error, text, m_timing.toast);
}

void MessageOverlay::showSuccess(const QString &text)
{
    present(Kind::success, text, m_timing.toast);
}

void MessageOverlay::showToast(const QString &text, milliseconds duration)
{
    present(Kind::toast, text, duration);
}

void MessageOverlay::dismiss()
{
    m_timer->stop();
    m_spin->stop();
    // dismissed() is emitted once per dismissal, not when nothing is shown. State is cleared
    // before the signal, so a slot can show a new message without losing it here.
    if (m_kind == Kind::none)
        return;
    m_kind = Kind::none;
    m_text.clear();
    hide();
    emit dismissed();
}

void MessageOverlay::present(Kind kind, const QString &text, milliseconds duration)
{
    // The deadline of a replaced message must not cut the new one short.
    m_timer->stop();
    m_kind = kind;
    m_text = text;
    if (kind == Kind::spinner) {
        if (m_spin->state() != QAbstractAnimation::Running)
            m_spin->start();
    } else {
        m_spin->stop();
        m_timer->start(duration);
    }
    place();
    show();
    raise();
    update();
}

QRect MessageOverlay::textRect(const QRect &box) const
{
    // Has to match the height added in place(): below an icon the text starts at 14 + 36 + 8 = 58,
    // in a toast at 14.
    const int top = m_kind == Kind::toast ? kPadV : kPadV + kIcon + 8;
    return box.adjusted(kPadH, top, -kPadH, -kPadV);
}

void MessageOverlay::place()
{
    if (!m_host)
        return;
    QSize size;
    if (m_kind == Kind::spinner) {
        size = QSize(kSpinnerBox, kSpinnerBox);
    } else {
        const QFontMetrics fm(messageFont(this));
        const QRect text = fm.boundingRect(QRect(0, 0, kMaxWidth - 2 * kPadH, 10000),
                                           Qt::AlignHCenter | Qt::TextWordWrap, m_text);
        int w = text.width() + 2 * kPadH;
        int h = text.height() + 2 * kPadV;
        // A text measuring 50 x 17 gives a toast of 90 x 45; with an icon the box becomes 120 x
        // 89.
        if (m_kind != Kind::toast) {
            w = std::max(w, 120);
            h += kIcon + 8;
        }
        // A word too long to wrap can measure wider than the 220 offered, hence the cap.
        size = QSize(std::min(w, kMaxWidth), h);
    }
    const QRect area = m_host->rect();
    setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
}

void MessageOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBackground);
    p.drawRoundedRect(QRectF(rect()), 10, 10);

    QPen white(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (m_kind == Kind::spinner) {
        const QRectF arc(QPointF(width() / 2.0 - 18, height() / 2.0 - 18), QSizeF(36, 36));
        p.setPen(QPen(QColor(255, 255, 255, 50), 3));
        p.drawEllipse(arc);
        p.setPen(white);
        // drawArc takes sixteenths of a degree, counted anticlockwise, so the minus turns the 100
        // degree arc clockwise as m_angle grows.
        p.drawArc(arc, int(-m_angle * 16), 100 * 16);
        return;
    }
    if (m_kind == Kind::error || m_kind == Kind::success) {
        const QRectF icon(QPointF(width() / 2.0 - kIcon / 2.0, kPadV), QSizeF(kIcon, kIcon));
        p.setPen(QPen(Qt::white, 2.2));
        // The box brush is still set and would fill the circle and the tick.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(icon.adjusted(1.5, 1.5, -1.5, -1.5));
        p.setPen(white);
        const QPointF c = icon.center();
        if (m_kind == Kind::error) {
            const qreal d = 7;
            p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
            p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
        } else {
            QPainterPath tick;
            tick.moveTo(c + QPointF(-8.5, 0.5));
            tick.lineTo(c + QPointF(-2.5, 6.5));
            tick.lineTo(c + QPointF(9, -6));
            p.drawPath(tick);
        }
    }
    p.setPen(Qt::white);
    p.setFont(messageFont(this));
    p.drawText(textRect(rect()), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_text);
}

void MessageOverlay::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    dismiss();
}

bool MessageOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // A hidden overlay needs no move, as present() places it anew.
    if (watched == m_host && event->type() == QEvent::Resize && isShowing())
        place();
    return QWidget::eventFilter(watched, event);
}

} // namespace corvanet

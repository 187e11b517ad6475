#pragma once

// Small widgets the connect screen's parts share.

#include <QImage>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <functional>

namespace corvanet::connectui {

// A one-line label that ends in "…" when its text does not fit.
class ElideLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.setFont(font());
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        p.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
    }
};

// A frame that reports a click (press and release inside it) and shows a
// hand and a light highlight under the pointer.
class ClickFrame : public QFrame {
public:
    explicit ClickFrame(QWidget *parent = nullptr) : QFrame(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton) {
            m_pressed = true;
            update();
            e->accept();
            return;
        }
        QFrame::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        const bool wasPressed = m_pressed;
        m_pressed = false;
        update();
        if (wasPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick)
            onClick();
    }
    void paintEvent(QPaintEvent *e) override
    {
        QFrame::paintEvent(e);
        if (!m_pressed && !underMouse())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1C, 0x6B, 0xF1, m_pressed ? 30 : 14));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }

private:
    bool m_pressed = false;
};

// A picture from the resources at `size` logical pixels, sharp on high-density screens.
inline QPixmap picture(const QString &path, QSize size, qreal dpr = 2.0)
{
    // From an image: QPixmap's file constructor would also keep the full-size
    // original in the pixmap cache, where only the scaled copy is shown.
    QPixmap pm = QPixmap::fromImage(QImage(path)).scaled(size * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pm.setDevicePixelRatio(dpr);
    return pm;
}

} // namespace corvanet::connectui

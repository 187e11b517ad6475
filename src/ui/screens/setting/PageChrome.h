#pragma once

// The look shared by the settings, change password and help pages: a light
// grey page, an app bar with only a back arrow, a header band with the page
// title, and white rounded cards. Header-only (no signals), so any screen
// library can use it without linking this one.

#include "app/AppContext.h"
#include "core/logging/Detach.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/Screen.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <functional>

namespace corvanet::chrome {

inline const QColor kPageBackground(0xF2, 0xF3, 0xF5);
inline const QColor kNavy(0x1B, 0x2A, 0x4A);
inline const QColor kText(0x1F, 0x23, 0x29);
inline const QColor kLabelGrey(0x64, 0x6A, 0x73);
inline const QColor kHintGrey(0xA8, 0xAD, 0xB4);
inline const QColor kDivider(0xE8, 0xEA, 0xED);
inline const QColor kErrorRed(0xE5, 0x48, 0x4D);

inline QString cssColor(const QColor &c)
{
    return c.name(QColor::HexRgb);
}

// One-line outlined text boxes (QLineEdit and QPlainTextEdit).
inline QString fieldStyle()
{
    return QStringLiteral("QLineEdit, QPlainTextEdit{background:white;border:1px solid #DCDFE6;border-radius:8px;"
                          "padding:0 12px;color:%1;font-size:14px;selection-background-color:%2;}"
                          "QPlainTextEdit{padding:6px 8px;}"
                          "QLineEdit:focus, QPlainTextEdit:focus{border:1px solid %2;}"
                          "QLineEdit[invalid=\"true\"]{border:1px solid %3;}")
        .arg(cssColor(kText), cssColor(kNavy), cssColor(kErrorRed));
}

// Grey row label.
inline QLabel *rowLabel(QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color:%1;font-size:13px;background:transparent;").arg(cssColor(kLabelGrey)));
    return l;
}

// The app bar's back arrow: a chevron with a shaft, darker while pressed.
class BackArrow : public QAbstractButton {
public:
    explicit BackArrow(QWidget *parent = nullptr) : QAbstractButton(parent)
    {
        setFixedSize(44, 44);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, isDown() ? 28 : 14));
            p.drawEllipse(rect().adjusted(2, 2, -2, -2));
        }
        QPen pen(kNavy, 2.2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        const QPointF c = QRectF(rect()).center();
        QPainterPath path;
        path.moveTo(c + QPointF(-1, -7));
        path.lineTo(c + QPointF(-8, 0));
        path.lineTo(c + QPointF(-1, 7));
        path.moveTo(c + QPointF(-8, 0));
        path.lineTo(c + QPointF(8, 0));
        p.drawPath(path);
    }
    void enterEvent(QEnterEvent *e) override
    {
        update();
        QAbstractButton::enterEvent(e);
    }
    void leaveEvent(QEvent *e) override
    {
        update();
        QAbstractButton::leaveEvent(e);
    }
};

// A label that reports taps (press and release inside it).
class TapLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onTap;

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton)
            e->accept();
        else
            QLabel::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
            onTap();
        QLabel::mouseReleaseEvent(e);
    }
};

// Square check box: dark grey with a white tick when ticked, white when not.
class SquareCheckBox : public QCheckBox {
public:
    explicit SquareCheckBox(QWidget *parent = nullptr) : QCheckBox(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(28, 28);
    }
    QSize sizeHint() const override { return {28, 28}; }

protected:
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(5, 5, -5, -5);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x3C, 0x3C, 0x44));
            p.drawRoundedRect(box, 3, 3);
            QPen tick(Qt::white, 2.2);
            tick.setCapStyle(Qt::RoundCap);
            tick.setJoinStyle(Qt::RoundJoin);
            p.setPen(tick);
            QPainterPath path;
            path.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
            path.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
            path.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        } else {
            p.setPen(QPen(QColor(0x8F, 0x95, 0x9E), 1.6));
            p.setBrush(Qt::white);
            p.drawRoundedRect(box.adjusted(0.8, 0.8, -0.8, -0.8), 3, 3);
        }
        if (hasFocus()) {
            p.setPen(QPen(QColor(kNavy.red(), kNavy.green(), kNavy.blue(), 90), 1.2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
        }
    }
};

// A white card with rounded corners; put rows into layout().
inline QFrame *card(QWidget *parent, const QString &objectName)
{
    auto *f = new QFrame(parent);
    f->setObjectName(objectName);
    f->setStyleSheet(QStringLiteral("QFrame#%1{background:white;border-radius:14px;}").arg(objectName));
    auto *l = new QVBoxLayout(f);
    l->setContentsMargins(18, 16, 18, 18);
    l->setSpacing(8);
    return f;
}

// The thin line between rows or buttons of a card.
inline QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:%1;border:none;").arg(cssColor(kDivider)));
    return line;
}

struct PageTop {
    BackArrow *back;
    QLabel *title;
};

// Paints the page grey and adds the app bar (back arrow only) and the header
// band to `layout`. The back arrow asks the navigator to pop, which lets the
// screen's onWillPop() decide. Pass `title` to use a label of your own.
inline PageTop addPageTop(Screen &screen, QVBoxLayout *layout, const QString &prefix, QLabel *title = nullptr)
{
    QPalette pal = screen.palette();
    pal.setColor(QPalette::Window, kPageBackground);
    screen.setPalette(pal);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 0);
    auto *back = new BackArrow(&screen);
    back->setObjectName(prefix + QStringLiteral("Back"));
    bar->addWidget(back);
    bar->addStretch();
    layout->addLayout(bar);

    if (!title)
        title = new QLabel(&screen);
    title->setParent(&screen);
    title->setObjectName(prefix + QStringLiteral("Title"));
    title->setStyleSheet(
        QStringLiteral("color:%1;font-size:26px;font-weight:700;background:transparent;").arg(cssColor(kNavy)));
    auto *band = new QHBoxLayout;
    band->setContentsMargins(24, 4, 24, 18);
    band->addWidget(title);
    band->addStretch();
    layout->addLayout(band);

    Screen *s = &screen;
    QObject::connect(back, &QAbstractButton::clicked, s,
                     [s] { detach(s->navigator().maybePop(), s->context().logger()); });
    return {back, title};
}

} // namespace corvanet::chrome

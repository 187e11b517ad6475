#pragma once

// The frame of the settings, change password and help pages: the sign-in
// screens' look (app bar with a back arrow and the title on the navy band,
// white cards on the light grey page) inside a vertical scroll area, plus the
// square check box of the settings. Header-only (no signals), so any screen
// library can use it without linking this one.

#include "app/AppContext.h"
#include "core/logging/Detach.h"
#include "ui/screens/quick/SignInUi.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/Screen.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanet::chrome {

using signin_ui::kBorder;
using signin_ui::kError;
using signin_ui::kLabel;
using signin_ui::kNavy;
using signin_ui::kPage;
using signin_ui::kSecondary;
using signin_ui::kText;
inline const QColor kDivider(0xE5, 0xE6, 0xEB);

inline QString cssColor(const QColor &c)
{
    return c.name(QColor::HexRgb);
}

// Grey row label.
inline QLabel *rowLabel(QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color:%1;font-size:14px;font-weight:600;background:transparent;")
                         .arg(cssColor(kLabel)));
    return l;
}

// Text boxes in the sign-in fields' look (for boxes that are not a FormField).
inline QString boxStyle(const QString &selector)
{
    return QStringLiteral("%1{background:#F7F8FA;border:1px solid %2;border-radius:10px;color:%3;font-size:15px;"
                          "selection-background-color:#9CC7F5;}"
                          "%1:focus{background:white;border:1px solid %4;}")
        .arg(selector, cssColor(kBorder), cssColor(kText), cssColor(kNavy));
}

// Square check box: dark grey with a white tick when ticked, white when not.
class SquareCheckBox : public QCheckBox {
public:
    explicit SquareCheckBox(QWidget *parent = nullptr) : QCheckBox(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(30, 30);
    }
    QSize sizeHint() const override { return {30, 30}; }

protected:
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(6, 6, -6, -6);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x3C, 0x3C, 0x44));
            p.drawRoundedRect(box, 3, 3);
            QPen tick(Qt::white, 2.2);
            tick.setCapStyle(Qt::RoundCap);
            tick.setJoinStyle(Qt::RoundJoin);
            p.setPen(tick);
            p.setBrush(Qt::NoBrush);
            QPainterPath path;
            path.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
            path.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
            path.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
            p.drawPath(path);
        } else {
            p.setPen(QPen(QColor(0x86, 0x90, 0x9C), 1.6));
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

// The thin line between rows or buttons of a card.
inline QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:%1;border:none;").arg(cssColor(kDivider)));
    return line;
}

// A further white card in the band column's look.
inline QFrame *extraCard(QWidget *parent, const QString &objectName)
{
    QFrame *card = signin_ui::whiteCard(objectName, parent);
    auto *l = new QVBoxLayout(card);
    l->setContentsMargins(20, 20, 20, 20);
    l->setSpacing(12);
    return card;
}

// A thin scroll bar drawn over the right edge of a scroll area whose own bar
// is off, so the content keeps its full width (and stays centred) whether
// or not there is anything to scroll.
class OverlayScrollBar : public QScrollBar {
public:
    explicit OverlayScrollBar(QScrollArea *area) : QScrollBar(Qt::Vertical, area), m_area(area)
    {
        setObjectName(area->objectName() + QStringLiteral("Bar"));
        setCursor(Qt::ArrowCursor);
        setStyleSheet(QStringLiteral(
            "QScrollBar:vertical{background:transparent;width:6px;margin:0;}"
            "QScrollBar::handle:vertical{background:rgba(22,33,62,70);border-radius:3px;min-height:30px;}"
            "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
            "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}"));
        QScrollBar *inner = area->verticalScrollBar();
        connect(inner, &QScrollBar::rangeChanged, this, [this, inner](int min, int max) {
            setRange(min, max);
            setPageStep(inner->pageStep());
            setSingleStep(inner->singleStep());
            setVisible(max > min);
            raise();
        });
        connect(inner, &QScrollBar::valueChanged, this, &QScrollBar::setValue);
        connect(this, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
        area->installEventFilter(this);
        hide();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_area && event->type() == QEvent::Resize)
            setGeometry(m_area->width() - 8, 4, 6, m_area->height() - 8);
        return QScrollBar::eventFilter(watched, event);
    }

private:
    QScrollArea *m_area;
};

struct Page {
    QScrollArea *scroll;
    signin_ui::BandColumn *column;
    QToolButton *back;
    QLabel *title;
    QFrame *card;
    QVBoxLayout *cardLayout;
};

// Fills `screen` with a scrolling band column named after `prefix`
// (prefix + "Back", "Title", "Card", "Scroll"). The back arrow asks the
// navigator to pop, which lets the screen's onWillPop() decide.
inline Page buildPage(Screen &screen, const QString &prefix)
{
    QPalette pal = screen.palette();
    pal.setColor(QPalette::Window, kPage);
    screen.setPalette(pal);

    auto *outer = new QVBoxLayout(&screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(&screen);
    scroll->setObjectName(prefix + QStringLiteral("Scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    new OverlayScrollBar(scroll);
    auto *column = new signin_ui::BandColumn(prefix);
    scroll->setWidget(column);
    outer->addWidget(scroll);

    Screen *s = &screen;
    QObject::connect(column->backButton(), &QToolButton::clicked, s,
                     [s] { detach(s->navigator().maybePop(), s->context().logger()); });
    return {scroll, column, column->backButton(), column->title(), column->card(), column->cardLayout()};
}

// Adds `card` below the page's last card (the band column ends in a stretch).
inline void addCard(const Page &page, QFrame *card, int spacing = 14)
{
    auto *l = static_cast<QVBoxLayout *>(page.column->layout());
    const int at = l->count() - 1;
    l->insertSpacing(at, spacing);
    l->insertWidget(at + 1, card);
}

} // namespace corvanet::chrome

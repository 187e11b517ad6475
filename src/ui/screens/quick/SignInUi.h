#pragma once

// The look shared by the sign-in screens (quick login, tenant code,
// organization selection and its one-time-password dialog): colours, drawn
// icons, the navy header band with its white card, labelled fields with their
// validation line, and the input filter that drops Chinese characters.
// Header-only, so each screen library uses it without linking another.

#include "core/util/Patterns.h"

#include <QImage>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

#include <functional>

namespace corvanet::signin_ui {

inline const QColor kNavy(0x16, 0x21, 0x3E);
inline const QColor kNavyLight(0x27, 0x3C, 0x6B);
inline const QColor kPage(0xF2, 0xF4, 0xF8);
inline const QColor kText(0x1F, 0x23, 0x29);
inline const QColor kSecondary(0x86, 0x90, 0x9C);
inline const QColor kLabel(0x4E, 0x59, 0x69);
inline const QColor kError(0xF5, 0x3F, 0x3F);
inline const QColor kLink(0x1C, 0x8B, 0xF1);
inline const QColor kBorder(0xDC, 0xDF, 0xE6);
inline const QColor kSelection(0x1C, 0x8B, 0xF1);
inline const QColor kTip(0xF0, 0xA0, 0x20);

// The wide dark button of the sign-in screens.
inline QString primaryButtonStyle(int radius = 10)
{
    return QStringLiteral("QPushButton{background:#16213E;color:white;border:none;border-radius:%1px;"
                          "font-size:16px;font-weight:600;}"
                          "QPushButton:hover{background:#1F2D52;}"
                          "QPushButton:pressed{background:#0E1629;}"
                          "QPushButton:disabled{background:#A7AEBD;}")
        .arg(radius);
}

// The white rounded card with its soft shadow; its layout is the caller's.
inline QFrame *whiteCard(const QString &objectName, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(objectName);
    card->setStyleSheet(QStringLiteral("#%1{background:white;border-radius:16px;}").arg(objectName));
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(22, 33, 62, 40));
    card->setGraphicsEffect(shadow);
    return card;
}

// The light page with the navy band across its top down to `bandBottom` and
// the band's large faint ring. Leaves the painter clipped to the band.
inline void paintBandPage(QPainter &p, const QRect &page, int bandBottom)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(page, kPage);
    QLinearGradient g(0, 0, page.width(), bandBottom);
    g.setColorAt(0, kNavy);
    g.setColorAt(1, kNavyLight);
    QPainterPath band;
    band.addRoundedRect(QRectF(0, -24, page.width(), bandBottom + 24), 24, 24);
    p.fillPath(band, g);
    p.setClipPath(band);
    p.setPen(QPen(QColor(255, 255, 255, 18), 18));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(page.width() - 40, 30), 90, 90);
}

enum class Glyph { back, bulb, eyeOpen, eyeClosed, building };

// Small line icons of our own, drawn at twice their size for sharp edges.
inline QIcon glyphIcon(Glyph glyph, const QColor &colour, int size = 20)
{
    const qreal dpr = 2.0;
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPen pen(colour, s / 11.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::back: {
        QPainterPath path;
        path.moveTo(s * 0.62, s * 0.2);
        path.lineTo(s * 0.32, s * 0.5);
        path.lineTo(s * 0.62, s * 0.8);
        p.drawPath(path);
        break;
    }
    case Glyph::bulb: {
        pen.setWidthF(s / 13.0);
        p.setPen(pen);
        QPainterPath path;
        path.moveTo(s * 0.38, s * 0.68);
        path.cubicTo(s * 0.38, s * 0.56, s * 0.22, s * 0.5, s * 0.22, s * 0.36);
        path.arcTo(QRectF(s * 0.22, s * 0.08, s * 0.56, s * 0.56), 180, -180);
        path.cubicTo(s * 0.78, s * 0.5, s * 0.62, s * 0.56, s * 0.62, s * 0.68);
        path.closeSubpath();
        QColor fill = colour;
        fill.setAlpha(60);
        p.setBrush(fill);
        p.drawPath(path);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(s * 0.4, s * 0.79), QPointF(s * 0.6, s * 0.79));
        p.drawLine(QPointF(s * 0.43, s * 0.9), QPointF(s * 0.57, s * 0.9));
        break;
    }
    case Glyph::eyeOpen:
    case Glyph::eyeClosed: {
        QPainterPath eye;
        eye.moveTo(s * 0.08, s * 0.5);
        eye.quadTo(s * 0.5, s * 0.08, s * 0.92, s * 0.5);
        eye.quadTo(s * 0.5, s * 0.92, s * 0.08, s * 0.5);
        p.drawPath(eye);
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.13, s * 0.13);
        if (glyph == Glyph::eyeClosed)
            p.drawLine(QPointF(s * 0.16, s * 0.84), QPointF(s * 0.84, s * 0.16));
        break;
    }
    case Glyph::building: {
        p.drawRoundedRect(QRectF(s * 0.2, s * 0.12, s * 0.44, s * 0.78), s * 0.04, s * 0.04);
        p.drawLine(QPointF(s * 0.64, s * 0.4), QPointF(s * 0.82, s * 0.4));
        p.drawLine(QPointF(s * 0.82, s * 0.4), QPointF(s * 0.82, s * 0.9));
        p.drawLine(QPointF(s * 0.1, s * 0.9), QPointF(s * 0.9, s * 0.9));
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 2; ++col)
                p.drawRect(QRectF(s * (0.3 + col * 0.15), s * (0.24 + row * 0.16), s * 0.08, s * 0.08));
        break;
    }
    }
    p.end();
    return QIcon(pm);
}

// Drops every Chinese character while typing or pasting; the rest stays.
class NoChineseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override
    {
        const QString before = input.left(pos);
        const QString cleanBefore = removeChineseCharacters(before);
        const QString clean = removeChineseCharacters(input);
        if (clean.size() != input.size()) {
            pos = int(cleanBefore.size());
            input = clean;
        }
        return Acceptable;
    }
};

// A labelled text field: the label, a rounded box with an optional leading
// icon and trailing widget around the line edit, and the validation line.
class FormField : public QWidget {
public:
    explicit FormField(const QString &objectName, QWidget *parent = nullptr) : QWidget(parent)
    {
        m_label = new QLabel(this);
        m_label->setStyleSheet(QStringLiteral("color:#4E5969;font-size:14px;font-weight:600;"));
        m_box = new QFrame(this);
        m_box->setObjectName(objectName + QStringLiteral("Box"));
        m_box->setFixedHeight(46);
        m_edit = new QLineEdit(m_box);
        m_edit->setObjectName(objectName);
        m_edit->setFrame(false);
        // The default minimum follows the font's widest glyph, which for the
        // CJK fallback fonts is wide enough to push a trailing button (the
        // English "Send verification code") out of the card.
        m_edit->setMinimumWidth(60);
        m_edit->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;color:#1F2329;"
                                             "font-size:15px;selection-background-color:#9CC7F5;}"));
        m_edit->installEventFilter(this);
        m_boxLayout = new QHBoxLayout(m_box);
        m_boxLayout->setContentsMargins(14, 0, 10, 0);
        m_boxLayout->setSpacing(8);
        m_boxLayout->addWidget(m_edit, 1);
        m_errorLine = new QLabel(this);
        m_errorLine->setObjectName(objectName + QStringLiteral("Error"));
        m_errorLine->setStyleSheet(QStringLiteral("color:#F53F3F;font-size:12px;"));
        m_errorLine->setWordWrap(true);
        m_errorLine->hide();
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        column->addWidget(m_label);
        column->addWidget(m_box);
        column->addWidget(m_errorLine);
        restyle();
    }

    QLineEdit *edit() const { return m_edit; }
    QLabel *label() const { return m_label; }
    QLabel *errorLine() const { return m_errorLine; }

    void setTexts(const QString &label, const QString &hint)
    {
        m_label->setText(label);
        m_edit->setPlaceholderText(hint);
    }
    void setLabelVisible(bool on) { m_label->setVisible(on); }
    void setLeadingIcon(const QIcon &icon)
    {
        auto *lead = new QLabel(m_box);
        lead->setPixmap(icon.pixmap(20, 20));
        lead->setStyleSheet(QStringLiteral("background:transparent;"));
        m_boxLayout->insertWidget(0, lead);
    }
    void addTrailing(QWidget *widget)
    {
        widget->setParent(m_box);
        m_boxLayout->addWidget(widget);
    }
    // An empty text hides the line.
    void setError(const QString &text)
    {
        m_error = text;
        m_errorLine->setText(text);
        m_errorLine->setVisible(!text.isEmpty());
        restyle();
    }
    const QString &error() const { return m_error; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            restyle();
        return QWidget::eventFilter(watched, event);
    }

private:
    void restyle()
    {
        const QString border = !m_error.isEmpty() ? QStringLiteral("#F53F3F")
            : m_edit->hasFocus()                  ? QStringLiteral("#16213E")
                                                  : QStringLiteral("#DCDFE6");
        const QString bg = m_edit->hasFocus() ? QStringLiteral("white") : QStringLiteral("#F7F8FA");
        m_box->setStyleSheet(QStringLiteral("#%1{background:%2;border:1px solid %3;border-radius:10px;}")
                                 .arg(m_box->objectName(), bg, border));
    }

    QLabel *m_label;
    QFrame *m_box;
    QHBoxLayout *m_boxLayout;
    QLineEdit *m_edit;
    QLabel *m_errorLine;
    QString m_error;
};

// A label that reports a click (press and release inside it).
class ClickableLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void(QMouseEvent *)> onClick;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        m_pressed = event->button() == Qt::LeftButton;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        const bool inside = rect().contains(event->position().toPoint());
        if (m_pressed && inside && event->button() == Qt::LeftButton && onClick)
            onClick(event);
        m_pressed = false;
        event->accept();
    }

private:
    bool m_pressed = false;
};

// A line with the bulb icon and a wrapped hint.
class TipLine : public QWidget {
public:
    explicit TipLine(QWidget *parent = nullptr) : QWidget(parent)
    {
        auto *icon = new QLabel(this);
        icon->setPixmap(glyphIcon(Glyph::bulb, kTip, 18).pixmap(18, 18));
        icon->setAlignment(Qt::AlignTop);
        m_text = new QLabel(this);
        m_text->setWordWrap(true);
        m_text->setStyleSheet(QStringLiteral("color:#86909C;font-size:13px;"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(m_text, 1);
    }
    void setText(const QString &text) { m_text->setText(text); }
    QString text() const { return m_text->text(); }

private:
    QLabel *m_text;
};

// The column of a sign-in screen: the app bar with its back arrow and the
// title on a navy band, then a white card that overlaps the band's lower
// edge, on the light grey page.
class BandColumn : public QWidget {
public:
    explicit BandColumn(const QString &prefix, QWidget *parent = nullptr) : QWidget(parent)
    {
        m_back = new QToolButton(this);
        m_back->setObjectName(prefix + QStringLiteral("Back"));
        m_back->setIcon(glyphIcon(Glyph::back, Qt::white, 24));
        m_back->setIconSize(QSize(24, 24));
        m_back->setFixedSize(40, 40);
        m_back->setCursor(Qt::PointingHandCursor);
        m_back->setAutoRaise(true);
        m_back->setStyleSheet(QStringLiteral("QToolButton{border:none;border-radius:20px;background:transparent;}"
                                             "QToolButton:hover{background:rgba(255,255,255,30);}"
                                             "QToolButton:pressed{background:rgba(255,255,255,55);}"));
        m_title = new QLabel(this);
        m_title->setObjectName(prefix + QStringLiteral("Title"));
        m_title->setWordWrap(true);
        m_title->setStyleSheet(QStringLiteral("color:white;font-size:24px;font-weight:700;"));
        m_card = whiteCard(prefix + QStringLiteral("Card"), this);
        m_cardLayout = new QVBoxLayout(m_card);
        m_cardLayout->setContentsMargins(20, 22, 20, 22);
        m_cardLayout->setSpacing(14);

        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(16, 6, 16, 16);
        column->setSpacing(0);
        column->addWidget(m_back, 0, Qt::AlignLeft);
        column->addSpacing(6);
        auto *titleRow = new QHBoxLayout;
        titleRow->setContentsMargins(12, 0, 12, 0);
        titleRow->addWidget(m_title);
        column->addLayout(titleRow);
        column->addSpacing(26);
        column->addWidget(m_card);
        column->addStretch(1);
    }

    QToolButton *backButton() const { return m_back; }
    QLabel *title() const { return m_title; }
    QFrame *card() const { return m_card; }
    QVBoxLayout *cardLayout() const { return m_cardLayout; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The band ends a little below the card's top edge; a second faint ring for depth.
        const int bandBottom = m_card->geometry().top() + 56;
        paintBandPage(p, rect(), bandBottom);
        p.drawEllipse(QPointF(width() - 10, bandBottom - 10), 40, 40);
        p.setClipping(false);
        // The product's mark, faint, at the foot of the page when there is room.
        const int free = height() - m_card->geometry().bottom();
        if (free > 90) {
            if (m_mark.isNull()) {
                const qreal dpr = 2.0;
                // Not through the pixmap cache: only the scaled copy is kept.
                m_mark = QPixmap::fromImage(QImage(QStringLiteral(":/assets/images/newLogo.png")))
                             .scaledToWidth(int(104 * dpr), Qt::SmoothTransformation);
                m_mark.setDevicePixelRatio(dpr);
            }
            const QSizeF size = m_mark.deviceIndependentSize();
            p.setOpacity(0.28);
            p.drawPixmap(QPointF((width() - size.width()) / 2, height() - size.height() - 26), m_mark);
        }
    }

private:
    QToolButton *m_back;
    QLabel *m_title;
    QFrame *m_card;
    QVBoxLayout *m_cardLayout;
    QPixmap m_mark;
};

} // namespace corvanet::signin_ui

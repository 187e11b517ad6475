/*
 * Shows one of two logs as selectable text, with buttons to copy, clear, reload, scroll and
 * upload. m_key names the selected log and m_content holds its bare text; reload() fetches that
 * text from the logger and displays it through pageText(), which appends the line count and the
 * file path. Selecting, clearing and showing the screen all end in reload(), so m_content and the
 * display change together. The floating buttons lie outside the layouts and are placed by hand on
 * each resize, while the band behind the header is painted from the card's position.
 */
#include "ui/screens/log/LogScreen.h"

#include "app/AppContext.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "ui/screens/log/UploadLog.h"
#include "ui/screens/quick/SignInUi.h"
#include "ui/shell/CopyText.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/Scale.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace corvanet {

namespace {

using signin_ui::kNavy;
using signin_ui::kPage;
using signin_ui::kText;
const QColor kDeepNavy(0x0E, 0x16, 0x29);

// Gives #rrggbb for use in style sheets; an alpha value in the colour is dropped.
QString cssColor(const QColor &c)
{
    return c.name(QColor::HexRgb);
}

// A round dark button with a white glyph drawn in code.
class RoundIconButton final : public QAbstractButton {
public:
    enum class Glyph { mail, refresh, up, down };

    RoundIconButton(Glyph glyph, int diameter, QWidget *parent) : QAbstractButton(parent), m_glyph(glyph)
    {
        setFixedSize(diameter, diameter);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // Limits clicks to the circle, so the corners of the square widget do not react. On a 40 px
    // button a press at (2, 2) is 18 away from the centre on both axes, and 648 exceeds 400, the
    // squared radius.
    bool hitButton(const QPoint &pos) const override
    {
        const QPointF d = QPointF(pos) - QRectF(rect()).center();
        return d.x() * d.x() + d.y() * d.y() <= (width() / 2.0) * (width() / 2.0);
    }

    // Draws from back to front: shadow, disc, glyph. The glyph's case leaves its last strokes in
    // `path`, which is drawn once after the switch; parts that are drawn earlier are painted
    // inside the case.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(Qt::NoPen);
        if (m_glyph != Glyph::mail) {
            // a soft shadow keeps the floating buttons apart from the text below
            p.setBrush(QColor(0, 0, 0, 30));
            p.drawEllipse(r.translated(0, 1));
        }
        QColor fill = m_glyph == Glyph::mail ? kDeepNavy : kNavy;
        // Pressed is tested before hover, since the pointer is normally over a button while it is
        // held down.
        if (isDown())
            fill = fill.lighter(150);
        else if (underMouse())
            fill = fill.lighter(125);
        p.setBrush(fill);
        if (m_glyph == Glyph::mail)
            p.setPen(QPen(QColor(255, 255, 255, 70), 1.2)); // stands out on the band
        p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -1));
        // The mail button's outline pen must not carry over; the glyphs set their own pen below.
        p.setPen(Qt::NoPen);

        // The factor keeps glyph and stroke in proportion: the 44 px mail button gets 1.1, so its
        // 18 unit wide envelope becomes 19.8 pixels.
        const qreal s = width() / 40.0; // glyphs are drawn for a 40 px button
        const QPointF c = QRectF(rect()).center() - QPointF(0, 0.5);
        QPen pen(Qt::white, 2.0 * s);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath path;
        switch (m_glyph) {
        case Glyph::mail: {
            const QRectF env(c.x() - 9 * s, c.y() - 6.5 * s, 18 * s, 13 * s);
            pen.setWidthF(1.7 * s);
            p.setPen(pen);
            p.drawRoundedRect(env, 2 * s, 2 * s);
            // The flap: two lines from near the upper corners that meet just below the centre. The
            // envelope's outline is already painted.
            path.moveTo(env.left() + 1.5 * s, env.top() + 2 * s);
            path.lineTo(c.x(), c.y() + 1.5 * s);
            path.lineTo(env.right() - 1.5 * s, env.top() + 2 * s);
            break;
        }
        case Glyph::refresh: {
            const QRectF arc(c.x() - 7 * s, c.y() - 7 * s, 14 * s, 14 * s);
            path.arcMoveTo(arc, 60);
            // Qt counts angles counter-clockwise from three o'clock, so the arc runs from 60 to
            // 350 degrees and leaves a gap of 70.
            path.arcTo(arc, 60, 290);
            p.drawPath(path);
            // The arc is already painted; a fresh path keeps the final drawPath() from stroking it
            // a second time.
            path = QPainterPath();
            // arrowhead at the arc's open end, pointing along the turn
            const QPointF tip(c.x() + 7 * s * 0.5, c.y() - 7 * s * 0.866);
            path.moveTo(tip + QPointF(-4.5 * s, -1.0 * s));
            path.lineTo(tip);
            path.lineTo(tip + QPointF(-0.5 * s, 4.5 * s));
            break;
        }
        case Glyph::up:
        case Glyph::down: {
            // One drawing serves both arrows by mirroring y. For up, at scale 1, the shaft runs
            // from 7 below the centre to 7 above it, and the head's wings start 1 above the
            // centre.
            const qreal dir = m_glyph == Glyph::up ? -1 : 1;
            path.moveTo(c.x(), c.y() - 7 * s * dir);
            path.lineTo(c.x(), c.y() + 7 * s * dir);
            path.moveTo(c.x() - 6 * s, c.y() + 1 * s * dir);
            path.lineTo(c.x(), c.y() + 7 * s * dir);
            path.lineTo(c.x() + 6 * s, c.y() + 1 * s * dir);
            break;
        }
        }
        p.drawPath(path);
    }

    void enterEvent(QEnterEvent *e) override
    {
        // The hover colour is chosen in paintEvent() from underMouse(), so entering and leaving
        // must each request a repaint.
        update();
        QAbstractButton::enterEvent(e);
    }
    void leaveEvent(QEvent *e) override
    {
        update();
        QAbstractButton::leaveEvent(e);
    }

private:
    Glyph m_glyph;
};

QPushButton *textButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFlat(true);
    return b;
}

// The selected log's button: dark text on a white chip; the others grey.
void styleTextButton(QPushButton *b, bool dark)
{
    // The four arguments are, in order, background, text colour, weight and pressed background.
    // The radius of 14 is half the minimum height of 28, which gives the chip round ends.
    // Replacing the whole style sheet also removes the look of the earlier state.
    b->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:14px;background:%1;padding:0 14px;"
                                    "min-height:28px;color:%2;font-size:14px;font-weight:%3;}"
                                    "QPushButton:pressed{background:%4;}")
                         .arg(dark ? QStringLiteral("white") : QStringLiteral("transparent"),
                              dark ? cssColor(kNavy) : QStringLiteral("#C9CED8"),
                              dark ? QStringLiteral("700") : QStringLiteral("400"),
                              dark ? QStringLiteral("#E8EBF2") : QStringLiteral("rgba(255,255,255,40)")));
}

} // namespace

// The app log is selected from the start, so updateTabs() and the first reload() have a valid key.
// The constructor reads no log; that waits for onShown().
LogScreen::LogScreen(AppContext &context, Navigator &navigator, const QVariant &)
    : Screen(context, navigator), m_key(AppLogger::kAppKey)
{
    const Scale scale;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kPage);
    setPalette(pal);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(16, 6, 16, 16);
    page->setSpacing(0);

    // ---- app bar: the back arrow only --------------------------------------
    auto *back = new QToolButton(this);
    back->setObjectName(QStringLiteral("logBack"));
    back->setIcon(signin_ui::glyphIcon(signin_ui::Glyph::back, Qt::white, 24));
    back->setIconSize(QSize(24, 24));
    back->setFixedSize(40, 40);
    back->setCursor(Qt::PointingHandCursor);
    back->setAutoRaise(true);
    back->setStyleSheet(QStringLiteral("QToolButton{border:none;border-radius:20px;background:transparent;}"
                                       "QToolButton:hover{background:rgba(255,255,255,30);}"
                                       "QToolButton:pressed{background:rgba(255,255,255,55);}"));
    page->addWidget(back, 0, Qt::AlignLeft);
    connect(back, &QToolButton::clicked, this,
            [this] { detach(this->navigator().maybePop(), this->context().logger()); });

    // ---- header band: the title over the four text buttons on the left, the
    // upload button with its caption on the right -----------------------------
    auto *band = new QHBoxLayout;
    band->setContentsMargins(12, 0, 8, 0);
    band->setSpacing(10);
    auto *left = new QVBoxLayout;
    left->setSpacing(10);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("logTitle"));
    m_title->setStyleSheet(QStringLiteral("color:white;font-size:24px;font-weight:700;background:transparent;"));
    left->addWidget(m_title);
    // The buttons sit on a faint strip of their own, so the selected log's
    // white chip with dark text reads against the navy band.
    auto *strip = new QFrame(this);
    strip->setObjectName(QStringLiteral("logButtons"));
    // The rule names the strip's object name, so the buttons inside it do not inherit the
    // background.
    strip->setStyleSheet(QStringLiteral("#logButtons{background:rgba(255,255,255,26);border-radius:17px;}"));
    auto *tabs = new QHBoxLayout(strip);
    tabs->setContentsMargins(3, 3, 3, 3);
    tabs->setSpacing(2);
    m_copy = textButton(QStringLiteral("复制"), QStringLiteral("logCopy"), strip);
    m_tabApp = textButton(QStringLiteral("日志"), QStringLiteral("logTabApp"), strip);
    m_tabCore = textButton(QStringLiteral("连接日志"), QStringLiteral("logTabCore"), strip);
    m_clear = textButton(QStringLiteral("清空"), QStringLiteral("logClear"), strip);
    for (QPushButton *b : {m_copy, m_tabApp, m_tabCore, m_clear})
        tabs->addWidget(b);
    left->addWidget(strip, 0, Qt::AlignLeft);
    band->addLayout(left, 1);
    auto *upload = new QVBoxLayout;
    upload->setSpacing(3);
    m_report = new RoundIconButton(RoundIconButton::Glyph::mail, 44, this);
    m_report->setObjectName(QStringLiteral("logReport"));
    upload->addWidget(m_report, 0, Qt::AlignHCenter);
    m_reportCaption = new QLabel(this);
    m_reportCaption->setObjectName(QStringLiteral("logReportCaption"));
    m_reportCaption->setAlignment(Qt::AlignHCenter);
    m_reportCaption->setStyleSheet(
        QStringLiteral("color:rgba(255,255,255,215);font-size:12px;background:transparent;"));
    upload->addWidget(m_reportCaption, 0, Qt::AlignHCenter);
    upload->addStretch(1);
    band->addLayout(upload);
    page->addLayout(band);
    page->addSpacing(18);

    // ---- the card: the log alone --------------------------------------------
    m_card = signin_ui::whiteCard(QStringLiteral("logCard"), this);
    auto *cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(18, 12, 6, 10);
    cardLayout->setSpacing(0);

    m_text = new QPlainTextEdit(m_card);
    m_text->setObjectName(QStringLiteral("logText"));
    m_text->setReadOnly(true);
    // This must follow setReadOnly(), which resets the interaction flags and would drop selection
    // by keyboard.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Breaks between words where possible and inside a word otherwise. With the horizontal scroll
    // bar off, the end of a long path or token could not be reached without this.
    m_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_text->document()->setDocumentMargin(2);
    QFont font = m_text->font();
    font.setPixelSize(scale.spi(10));
    m_text->setFont(font);
    // %1 appears twice, for normal and for selected text, so a selection changes only the
    // background.
    m_text->setStyleSheet(
        QStringLiteral("QPlainTextEdit{background:transparent;color:%1;selection-background-color:#9CC7F5;"
                       "selection-color:%1;}"
                       "QScrollBar:vertical{background:transparent;width:6px;margin:2px;}"
                       "QScrollBar::handle:vertical{background:rgba(22,33,62,70);border-radius:3px;min-height:30px;}"
                       "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
                       "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}")
            .arg(cssColor(kText)));
    cardLayout->addWidget(m_text, 1);
    page->addWidget(m_card, 1);

    // ---- floating buttons, bottom right ---------------------------------------
    m_floating = new QWidget(this);
    m_floating->setObjectName(QStringLiteral("logFloating"));
    m_floating->setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(m_floating);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_refresh = new RoundIconButton(RoundIconButton::Glyph::refresh, 40, m_floating);
    m_refresh->setObjectName(QStringLiteral("logRefresh"));
    m_top = new RoundIconButton(RoundIconButton::Glyph::up, 40, m_floating);
    m_top->setObjectName(QStringLiteral("logTop"));
    m_bottom = new RoundIconButton(RoundIconButton::Glyph::down, 40, m_floating);
    m_bottom->setObjectName(QStringLiteral("logBottom"));
    for (QAbstractButton *b : {m_refresh, m_top, m_bottom})
        column->addWidget(b);
    // Takes the size from the column: three buttons of 40 with two gaps of 10 make it 40 wide and
    // 140 high.
    m_floating->adjustSize();
    m_floating->raise();

    connect(m_copy, &QPushButton::clicked, this, &LogScreen::copyLog);
    connect(m_tabApp, &QPushButton::clicked, this, [this] { select(AppLogger::kAppKey); });
    connect(m_tabCore, &QPushButton::clicked, this, [this] { select(AppLogger::kCoreKey); });
    connect(m_clear, &QPushButton::clicked, this, &LogScreen::clearLog);
    connect(m_report, &QAbstractButton::clicked, this, &LogScreen::openUpload);
    connect(m_refresh, &QAbstractButton::clicked, this, &LogScreen::reload);
    connect(m_top, &QAbstractButton::clicked, this, &LogScreen::scrollToTop);
    connect(m_bottom, &QAbstractButton::clicked, this, &LogScreen::scrollToBottom);

    // Both calls need the widgets created above. No log has been read yet, so the page starts with
    // a count of 0 and no path until onShown() reloads it.
    updateTabs();
    m_text->setPlainText(pageText(m_content, QString()));
}

void LogScreen::retranslate()
{
    m_title->setText(tr2(QStringLiteral("日志详情"), QStringLiteral("Log Details")));
    m_reportCaption->setText(tr2(QStringLiteral("上报日志"), QStringLiteral("Report Log")));
}

void LogScreen::onShown()
{
    reload();
}

// The content "a\nb\n" has two line ends, so "2行" follows on a line of its own and the path on the
// next. An empty path leaves nothing after the count.
QString LogScreen::pageText(const QString &content, const QString &path)
{
    // The number of line ends: the pieces between "\n" minus one.
    return content + QString::number(content.count(QLatin1Char('\n'))) + QStringLiteral("行\n") + path;
}

// m_key has to be set first, because both calls read it. Choosing the log that is already selected
// simply reads it again.
void LogScreen::select(const QString &key)
{
    m_key = key;
    updateTabs();
    reload();
}

// Content that the logger cannot supply becomes an empty text, so the page then shows a count of 0
// instead of the previous log. Setting the text replaces the whole document and drops any
// selection. The content is stored separately because copyLog() must leave out the added count and
// path.
void LogScreen::reload()
{
    AppLogger &logger = context().logger();
    m_content = logger.getLogContent(m_key).value_or(QString());
    // Before the logger has resolved the file there is no path to show.
    m_text->setPlainText(pageText(m_content, logger.getLogFilePath(m_key).value_or(QString())));
}

void LogScreen::copyLog()
{
    // What the page shows, without the count and the path.
    copyText(m_content, navigator());
}

// Affects the selected log only. The reload afterwards brings m_content and the page in line with
// what the logger now returns; without it, copying would still yield the old text.
void LogScreen::clearLog()
{
    context().logger().clearLogContent(m_key);
    reload();
}

void LogScreen::openUpload()
{
    uploadLog(navigator());
}

void LogScreen::scrollToTop()
{
    scrollTo(false);
}

void LogScreen::scrollToBottom()
{
    scrollTo(true);
}

// Moves the bar to one end with an animation and keeps at most one running, tracked in m_scroll.
void LogScreen::scrollTo(bool bottom)
{
    QPointer<LogScreen> self(this);
    // Runs from the event loop after the current handler has returned, so the bar's range is read
    // at that later moment. With `this` as the context, Qt drops the call if the screen is
    // destroyed first.
    QTimer::singleShot(0, this, [this, self, bottom] {
        if (!self)
            return;
        QScrollBar *bar = m_text->verticalScrollBar();
        if (bar->maximum() <= bar->minimum())
            return; // nothing to scroll
        // Two animations would pull the bar in different directions, so the older one ends here.
        // Stopping it before its end does not emit finished, so the handler below would not delete
        // it.
        if (m_scroll) {
            m_scroll->stop();
            m_scroll->deleteLater();
        }
        auto *anim = new QVariantAnimation(this);
        m_scroll = anim;
        // Starts from the bar's present position, so a change of direction halfway continues
        // without a jump. The end value is fixed here and does not follow a range that changes
        // later.
        anim->setStartValue(bar->value());
        anim->setEndValue(bottom ? bar->maximum() : bar->minimum());
        anim->setDuration(int(context().timing.logScroll.count()));
        anim->setEasingCurve(QEasingCurve::OutQuad);
        connect(anim, &QVariantAnimation::valueChanged, bar, [bar](const QVariant &v) { bar->setValue(v.toInt()); });
        connect(anim, &QVariantAnimation::finished, this, [this, anim] {
            // Clears the pointer only if it still refers to this animation, so that a newer one
            // stays tracked. Clearing it before the deletion keeps the next scrollTo() from
            // touching a deleted object.
            if (m_scroll == anim)
                m_scroll = nullptr;
            anim->deleteLater();
        });
        anim->start();
    });
}

// Restyles all four buttons from m_key. Copy and clear are actions, not choices, so they always
// get the plain look.
void LogScreen::updateTabs()
{
    styleTextButton(m_copy, false);
    styleTextButton(m_tabApp, m_key == AppLogger::kAppKey);
    styleTextButton(m_tabCore, m_key == AppLogger::kCoreKey);
    styleTextButton(m_clear, false);
}

void LogScreen::resizeEvent(QResizeEvent *event)
{
    Screen::resizeEvent(event);
    // No layout moves the floating column, so without this call it would keep its old place when
    // the window changes size.
    placeFloatingButtons();
}

void LogScreen::paintEvent(QPaintEvent *)
{
    // The navy band behind the app bar, the title and its buttons ends a little below the card's top edge.
    QPainter p(this);
    // The card is a direct child of the screen, so its top is already in the coordinates painted
    // here. With the card at 150 the band reaches down to 190, behind the card's upper edge.
    signin_ui::paintBandPage(p, rect(), m_card->geometry().top() + 40);
}

// Keeps the column 30 from the right edge and 32 from the bottom. With a column of 40 by 140, a
// screen of 400 by 700 puts it at (330, 528).
void LogScreen::placeFloatingButtons()
{
    m_floating->adjustSize();
    m_floating->move(width() - m_floating->width() - 30, height() - m_floating->height() - 32);
    m_floating->raise();
}

} // namespace corvanet

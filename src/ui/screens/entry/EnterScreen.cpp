/*
 * Lays out the start page and turns its clicks into navigation. Taps on the logo and the headline
 * gather in m_tapCode, which is read only when the language button is clicked: a matching code
 * opens the settings screen, otherwise the language switches. For the start button, the event
 * filter stores where the mouse was released, the click handler takes that position, and start()
 * passes a point derived from it to the quick login screen. The texts are set in retranslate(),
 * not in the constructor.
 */
#include "ui/screens/entry/EnterScreen.h"

#include "app/AppContext.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "core/tunnel/VpnHandler.h"
#include "ui/l10n/Lang.h"
#include "ui/screens/quick/SignInUi.h"
#include "ui/shell/Navigator.h"

#include <QImage>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace corvanet {

using namespace signin_ui;

namespace {

// The entry page's background: white with two soft rings of the brand colour.
class EntryBackdrop : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), Qt::white);
        // Centre and radius follow the widget's width, so the ring scales with the window: at 1000
        // pixels wide the centre is (850, 0) and the radius 900. Beyond the radius the last, fully
        // transparent colour continues and leaves the white as it is.
        QRadialGradient top(QPointF(width() * 0.85, 0), width() * 0.9);
        top.setColorAt(0, QColor(0x5B, 0x3C, 0xC4, 34));
        top.setColorAt(1, QColor(0x5B, 0x3C, 0xC4, 0));
        p.fillRect(rect(), top);
        QRadialGradient bottom(QPointF(0, height()), width() * 0.8);
        bottom.setColorAt(0, QColor(0x16, 0x21, 0x3E, 22));
        bottom.setColorAt(1, QColor(0x16, 0x21, 0x3E, 0));
        p.fillRect(rect(), bottom);
    }
};

} // namespace

EnterScreen::EnterScreen(AppContext &context, Navigator &navigator, const QVariant &) : Screen(context, navigator)
{
    setObjectName(QStringLiteral("enterScreen"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    // Created without a parent; the scroll area takes ownership in setWidget() below.
    auto *content = new EntryBackdrop;

    m_lang = new QPushButton(content);
    m_lang->setObjectName(QStringLiteral("enterLangButton"));
    m_lang->setCursor(Qt::PointingHandCursor);
    m_lang->setFocusPolicy(Qt::NoFocus);
    m_lang->setFlat(true);
    m_lang->setFixedSize(52, 36);
    // Light grey, and no hover or press highlight.
    m_lang->setStyleSheet(QStringLiteral("QPushButton,QPushButton:hover,QPushButton:pressed{background:transparent;"
                                         "border:none;color:#A9AFBA;font-size:15px;font-weight:600;}"));
    connect(m_lang, &QPushButton::clicked, this, &EnterScreen::onLanguageButton);

    m_logo = new ClickableLabel(content);
    m_logo->setObjectName(QStringLiteral("enterLogo"));
    // Not through the pixmap cache: only the scaled copy is kept.
    const QPixmap logo = QPixmap::fromImage(QImage(QStringLiteral(":/assets/images/newLogo.png")));
    const qreal dpr = 2.0;
    // 460 real pixels tagged with a ratio of 2 take up 230 logical pixels.
    QPixmap scaled = logo.scaledToWidth(int(230 * dpr), Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(dpr);
    m_logo->setPixmap(scaled);
    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->onClick = [this](QMouseEvent *) { m_tapCode.tapLogo(); };

    m_headline = new ClickableLabel(content);
    m_headline->setObjectName(QStringLiteral("enterHeadline"));
    m_headline->setAlignment(Qt::AlignCenter);
    m_headline->setWordWrap(true);
    m_headline->setStyleSheet(QStringLiteral("color:#16213E;font-size:30px;font-weight:800;"));
    m_headline->onClick = [this](QMouseEvent *) { m_tapCode.tapHeadline(); };

    m_subtitle = new QLabel(content);
    m_subtitle->setObjectName(QStringLiteral("enterSubtitle"));
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    m_subtitle->setStyleSheet(QStringLiteral("color:#6B7385;font-size:16px;letter-spacing:1px;"));

    m_start = new QPushButton(content);
    m_start->setObjectName(QStringLiteral("enterStartButton"));
    m_start->setCursor(Qt::PointingHandCursor);
    m_start->setFixedHeight(52);
    m_start->setStyleSheet(primaryButtonStyle(26));
    // It grows into the quick login screen's body as that screen is revealed.
    Navigator::setSharedElementTag(m_start, QStringLiteral("expand-button"));
    // The filter sees the release before the button handles it, so m_release is already set when
    // clicked is emitted.
    m_start->installEventFilter(this);
    // Fires on lifting the button; keyboard activation has no tap position
    // and reveals from the button's centre.
    connect(m_start, &QPushButton::clicked, this, [this] {
        const QPointF tap = m_release.value_or(QPointF(m_start->rect().center()));
        // Each position serves one click; if it were kept, a later keyboard activation would
        // reveal from this old tap.
        m_release.reset();
        // mapTo() needs the navigator to be an ancestor of the button. `this->` is required
        // because the constructor's parameter hides the navigator() method.
        start(m_start->mapTo(&this->navigator(), tap));
    });

    auto *topRow = new QHBoxLayout;
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->addStretch(1);
    topRow->addWidget(m_lang);

    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(36, 10, 36, 40);
    column->setSpacing(0);
    column->addLayout(topRow);
    // This stretch and the last one share the spare height 3 to 4, which puts the group a little
    // above the middle: 140 spare pixels give 60 above and 80 below.
    column->addStretch(3);
    column->addWidget(m_logo);
    column->addSpacing(40);
    column->addWidget(m_headline);
    column->addSpacing(14);
    column->addWidget(m_subtitle);
    column->addSpacing(64);
    column->addWidget(m_start);
    column->addStretch(4);

    // The content scrolls when the window is too low for it.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("enterScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content fills a viewport taller than its minimum height; in a lower one it keeps that
    // minimum and the vertical scroll bar appears.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content->setMinimumHeight(560);
    scroll->setWidget(content);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(scroll);
}

// The constructor leaves these four texts empty, so this must run before the page is readable, and
// again after each language change.
void EnterScreen::retranslate()
{
    m_lang->setText(context().lang().code().toUpper());
    m_headline->setText(tr2(QStringLiteral("面向未来的网络"), QStringLiteral("NetworkForFuture")));
    m_subtitle->setText(tr2(QStringLiteral("总部分支 敏捷互联"), QStringLiteral("Headquarters Branch Agile Internet")));
    m_start->setText(tr2(QStringLiteral("开启体验"), QStringLiteral("Start Experience")));
}

void EnterScreen::onShown()
{
    // Nobody is signed in here: no tunnel may stay up.
    try {
        // A std::exception thrown here is reported and goes no further, so a failed disconnect
        // does not keep the page from being shown.
        context().vpnHandler().disconnect();
    } catch (const std::exception &err) {
        context().logger().reportError(QString::fromUtf8(err.what()));
    }
}

// Only records the position, in the button's coordinates. The event is passed on to the base class
// instead of being consumed, because the button needs the release to emit clicked.
bool EnterScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_start && event->type() == QEvent::MouseButtonRelease) {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() == Qt::LeftButton)
            m_release = e->position();
    }
    return Screen::eventFilter(watched, event);
}

void EnterScreen::onLanguageButton()
{
    // takeCode() clears the taps on a match, so the next click switches the language again.
    // Without a match the taps are kept, and a code may be continued after a language switch.
    if (m_tapCode.takeCode()) {
        detach(navigator().push(QStringLiteral("SettingScreen")), context().logger());
        return;
    }
    context().lang().switchLocale();
}

// Only the height of the tap is used: in a navigator 400 wide, a tap at (130, 610) gives the point
// (200, 610).
void EnterScreen::start(QPointF tapInNavigator)
{
    // The reveal grows from the horizontal middle at the height of the tap.
    const QVariantMap centre{{QStringLiteral("x"), double(navigator().width()) / 2.0},
                             {QStringLiteral("y"), double(tapInNavigator.y())}};
    detach(navigator().push(QStringLiteral("QuickScreen"), centre), context().logger());
}

} // namespace corvanet

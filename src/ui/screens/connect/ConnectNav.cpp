/*
 * Builds the slide-in menu panel and carries out what its items ask for. openOn() creates the
 * layer, opens it and runs an animation that moves m_progress from 0 to 1, and layoutContent()
 * turns that value into the panel's position. Profile and language signals refresh the texts and
 * decide which entries are visible. Choosing an item closes the menu first and then moves the
 * navigator, either by pushing a route or, for sign-out, by clearing the token and going to the
 * entry screen.
 */
#include "ui/screens/connect/ConnectNav.h"

#include "app/AppContext.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "core/storage/Config.h"
#include "ui/l10n/Lang.h"
#include "ui/screens/connect/ConnectWidgets.h"
#include "ui/shell/Navigator.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace corvanet {

using connectui::ClickFrame;
using connectui::picture;

namespace {

// An upper limit: layoutContent() narrows the panel when the window is smaller.
constexpr int kPanelWidth = 292;

enum class Glyph { settings, lock, log, signOut };

// The menu's line icons, drawn so they stay crisp at any density.
class GlyphIcon : public QWidget {
public:
    // The shapes in paintEvent() use fixed coordinates in this 24 by 24 box, so the size and the
    // drawing have to change together.
    GlyphIcon(Glyph glyph, QColor color, QWidget *parent) : QWidget(parent), m_glyph(glyph), m_color(color)
    {
        setFixedSize(24, 24);
        // Lets clicks on the icon through to the menu row beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(m_color, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        // Outlines only. This also keeps the open door path of the sign-out icon from being
        // filled.
        p.setBrush(Qt::NoBrush);
        const QPointF c(12, 12);
        switch (m_glyph) {
        case Glyph::settings: {
            QPainterPath gear;
            const int teeth = 8;
            // Sixteen steps of 22.5 degrees go once around the centre, with radius 9 on even steps
            // for a tooth and 7 on odd steps for a gap. Step 0 spans -11.25 to 11.25 degrees, so a
            // tooth points straight right.
            for (int i = 0; i < teeth * 2; ++i) {
                const double a0 = (i - 0.5) * M_PI / teeth;
                const double a1 = (i + 0.5) * M_PI / teeth;
                const double r = (i % 2 == 0) ? 9.0 : 7.0;
                const QPointF p0 = c + QPointF(r * std::cos(a0), r * std::sin(a0));
                const QPointF p1 = c + QPointF(r * std::cos(a1), r * std::sin(a1));
                // Each step starts at the angle where the previous one ended but at the other
                // radius, so this line draws the side of a tooth. The first step has nothing to
                // join and only sets the start; closeSubpath() adds its side at the end.
                if (i == 0)
                    gear.moveTo(p0);
                else
                    gear.lineTo(p0);
                gear.lineTo(p1);
            }
            gear.closeSubpath();
            p.drawPath(gear);
            p.drawEllipse(c, 3.0, 3.0);
            break;
        }
        case Glyph::lock:
            p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2.5, 2.5);
            // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is a half turn,
            // counterclockwise from the right. The arc ends at y = 9 on both sides, and the two
            // short lines below carry the shackle down to the body at 10.5.
            p.drawArc(QRectF(8, 4, 8, 10), 0, 180 * 16);
            p.drawLine(QPointF(8, 9), QPointF(8, 10.5));
            p.drawLine(QPointF(16, 9), QPointF(16, 10.5));
            p.drawLine(QPointF(12, 14.5), QPointF(12, 16.5));
            break;
        case Glyph::log: {
            QPainterPath page;
            page.moveTo(6, 3.5);
            page.lineTo(14.5, 3.5);
            // The slanted edge from (14.5, 3.5) to (18.5, 7.5) cuts off the page's top right
            // corner.
            page.lineTo(18.5, 7.5);
            page.lineTo(18.5, 20.5);
            page.lineTo(6, 20.5);
            page.closeSubpath();
            p.drawPath(page);
            p.drawLine(QPointF(9, 11), QPointF(15.5, 11));
            p.drawLine(QPointF(9, 14.5), QPointF(15.5, 14.5));
            p.drawLine(QPointF(9, 18), QPointF(13, 18));
            break;
        }
        case Glyph::signOut: {
            QPainterPath door;
            // Three sides only; the path is left open on the right, where the arrow passes out.
            door.moveTo(11, 4);
            door.lineTo(5, 4);
            door.lineTo(5, 20);
            door.lineTo(11, 20);
            p.drawPath(door);
            p.drawLine(QPointF(10, 12), QPointF(20, 12));
            p.drawLine(QPointF(16.5, 8.5), QPointF(20, 12));
            p.drawLine(QPointF(16.5, 15.5), QPointF(20, 12));
            break;
        }
        }
    }

private:
    Glyph m_glyph;
    QColor m_color;
};

// Builds one menu row and hands its label back through `text`, so that retranslate() can fill it
// in later. The row comes back without a click action; the constructor assigns onClick.
ClickFrame *menuItem(QWidget *parent, const QString &objectName, Glyph glyph, QLabel *&text, const QColor &color)
{
    auto *row = new ClickFrame(parent);
    row->setObjectName(objectName);
    row->setFixedHeight(52);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(22, 0, 16, 0);
    h->setSpacing(16);
    h->addWidget(new GlyphIcon(glyph, color, row), 0, Qt::AlignVCenter);
    text = new QLabel(row);
    text->setStyleSheet(QStringLiteral("color:%1;font-size:15px;background:transparent;").arg(color.name()));
    h->addWidget(text, 1);
    return row;
}

} // namespace

// The layer lives on the navigator's overlay host, above the screens. The dimming colour is black
// with alpha 0x66, 102 of 255 or 40 percent. Context and navigator are kept as references and must
// outlive the menu.
ConnectNav::ConnectNav(AppContext &context, Navigator &navigator)
    : ModalLayer(navigator.overlayHost(), Options{QColor(0, 0, 0, 0x66), true}), m_context(context),
      m_navigator(navigator)
{
    setObjectName(QStringLiteral("connectNav"));

    // The panel is in no layout of the layer; layoutContent() sets its geometry, which is what
    // makes the slide possible.
    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("navPanel"));
    m_panel->setStyleSheet(QStringLiteral("QFrame#navPanel{background:white;border-top-right-radius:18px;"
                                          "border-bottom-right-radius:18px;}"));
    auto *column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: picture, name and (for custom organizations) the account.
    auto *header = new QFrame(m_panel);
    header->setObjectName(QStringLiteral("navHeader"));
    header->setStyleSheet(QStringLiteral(
        "QFrame#navHeader{border-top-right-radius:18px;background:qlineargradient(x1:0,y1:0,x2:1,y2:1,"
        "stop:0 #DCE8FF,stop:1 #EEE6FF);}QLabel{background:transparent;}"));
    auto *hl = new QHBoxLayout(header);
    hl->setContentsMargins(22, 54, 18, 26);
    hl->setSpacing(14);
    auto *head = new QLabel(header);
    head->setObjectName(QStringLiteral("navHead"));
    head->setPixmap(picture(QStringLiteral(":/assets/images/connect_head.png"), QSize(58, 58)));
    head->setFixedSize(58, 58);
    hl->addWidget(head, 0, Qt::AlignVCenter);
    auto *who = new QVBoxLayout;
    who->setSpacing(4);
    who->addStretch();
    m_name = new connectui::ElideLabel(header);
    m_name->setObjectName(QStringLiteral("navName"));
    m_name->setStyleSheet(QStringLiteral("color:#1F2329;font-size:18px;font-weight:600;"));
    who->addWidget(m_name);
    m_username = new connectui::ElideLabel(header);
    m_username->setObjectName(QStringLiteral("navUsername"));
    m_username->setStyleSheet(QStringLiteral("color:#646A73;font-size:13px;"));
    who->addWidget(m_username);
    who->addStretch();
    hl->addLayout(who, 1);
    column->addWidget(header);
    column->addSpacing(10);

    const QColor ink(0x1F, 0x23, 0x29);
    ClickFrame *settings = menuItem(m_panel, QStringLiteral("navSettings"), Glyph::settings, m_settingsText, ink);
    m_changePwd = menuItem(m_panel, QStringLiteral("navChangePwd"), Glyph::lock, m_changePwdText, ink);
    ClickFrame *log = menuItem(m_panel, QStringLiteral("navLog"), Glyph::log, m_logText, ink);
    ClickFrame *signOutItem =
        menuItem(m_panel, QStringLiteral("navSignOut"), Glyph::signOut, m_signOutText, QColor(0xD9, 0x36, 0x3E));
    column->addWidget(settings);
    column->addWidget(m_changePwd);
    column->addWidget(log);
    auto *rule = new QFrame(m_panel);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background:#EEF0F3;margin:0 22px;"));
    column->addSpacing(6);
    column->addWidget(rule);
    column->addSpacing(6);
    column->addWidget(signOutItem);
    // Takes up the spare height and so keeps the version at the bottom of the panel.
    column->addStretch();

    m_version = new QLabel(m_panel);
    m_version->setObjectName(QStringLiteral("navVersion"));
    m_version->setAlignment(Qt::AlignCenter);
    m_version->setStyleSheet(QStringLiteral("color:#A8ADB4;font-size:12px;background:transparent;"));
    column->addWidget(m_version);
    column->addSpacing(22);

    settings->onClick = [this] { openRoute(QStringLiteral("SettingScreen")); };
    m_changePwd->onClick = [this] { openRoute(QStringLiteral("ChangePwdScreen")); };
    log->onClick = [this] { openRoute(QStringLiteral("LogScreen")); };
    signOutItem->onClick = [this] { signOut(); };

    // The signal reports later changes only, so the profile known now is shown by hand.
    showProfile(context.userInfo().value());
    connect(&context.userInfo(), &UserInfo::changed, this, &ConnectNav::showProfile);
    // The context may have no language object; retranslate() then uses Chinese.
    if (context.hasLang())
        connect(&context.lang(), &Lang::changed, this, &ConnectNav::retranslate);
    retranslate();
}

ConnectNav *ConnectNav::openOn(AppContext &context, Navigator &navigator)
{
    auto *nav = new ConnectNav(context, navigator);
    nav->open();
    // The slide is a child of the menu, and its handlers use the menu as their context object, so
    // closing the menu in mid-slide ends both.
    nav->m_slide = new QVariantAnimation(nav);
    nav->m_slide->setStartValue(0.0);
    nav->m_slide->setEndValue(1.0);
    nav->m_slide->setEasingCurve(QEasingCurve::OutCubic);
    nav->m_slide->setDuration(int(context.timing.pageTransition.count()));
    connect(nav->m_slide, &QVariantAnimation::valueChanged, nav, [nav](const QVariant &v) {
        nav->m_progress = v.toReal();
        nav->layoutContent();
    });
    // The animation is still emitting this signal, so it may only be deleted later. Clearing
    // m_slide at once makes slide() report the menu as settled.
    connect(nav->m_slide, &QVariantAnimation::finished, nav, [nav] {
        nav->m_slide->deleteLater();
        nav->m_slide = nullptr;
        nav->m_progress = 1.0;
        nav->layoutContent();
    });
    // m_progress starts out as 1, the settled place. It is set back and laid out before the start,
    // so the panel begins outside the left edge instead of jumping there.
    nav->m_progress = 0.0;
    nav->layoutContent();
    nav->m_slide->start();
    return nav;
}

ConnectNav *ConnectNav::current(Navigator &navigator)
{
    // The qualified name is needed: ConnectNav's own openOn() hides the base class function that
    // lists the open layers.
    const QList<ModalLayer *> layers = ModalLayer::openOn(navigator.overlayHost());
    // Searches from the back, so the last menu in the list is the one returned.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        if (auto *nav = qobject_cast<ConnectNav *>(*it))
            return nav;
    return nullptr;
}

void ConnectNav::retranslate()
{
    // The same fallback as in the constructor: no language object means Chinese.
    const bool zh = !m_context.hasLang() || m_context.lang().isChinese();
    const auto tr2 = [zh](const char *a, const char *b) { return zh ? QString::fromUtf8(a) : QString::fromUtf8(b); };
    m_settingsText->setText(tr2("设置", "Settings"));
    m_changePwdText->setText(tr2("修改密码", "Change password"));
    m_logText->setText(tr2("日志", "Log"));
    m_signOutText->setText(tr2("退出登录", "Sign out"));
    m_version->setText(tr2("版本号", "Version") + QStringLiteral("：") + QStringLiteral(CORVANET_VERSION));
}

void ConnectNav::layoutContent()
{
    // With a width of 292, progress 0 gives x = -292, fully outside; 0.5 gives -146, and 1 gives
    // 0. In a window 250 wide the panel takes 250 and starts at -250.
    const int w = std::min(kPanelWidth, width());
    const int x = int(-(1.0 - m_progress) * w);
    m_panel->setGeometry(x, 0, w, height());
}

void ConnectNav::showProfile(const UserInfoType &profile)
{
    m_name->setText(profile.name);
    m_username->setText(profile.username);
    // Hidden widgets take no space in their layouts, so the name or the remaining items close up.
    // Both are set on each call, because a changed profile may bring an entry back as well as
    // remove it.
    m_username->setVisible(showsUsername(profile));
    m_changePwd->setVisible(showsChangePassword(profile));
}

void ConnectNav::openRoute(const QString &routeName)
{
    // Taken into locals before closeWith(), so nothing after it reads a member and the push does
    // not depend on the menu still existing.
    Navigator &navigator = m_navigator;
    AppLogger &logger = m_context.logger();
    closeWith();
    // push() is a task that nobody here waits for; detach() lets it run on its own and gets the
    // logger for it.
    detach(navigator.push(routeName), logger);
}

void ConnectNav::signOut()
{
    // Locals for the same reason as in openRoute(): the menu closes before the work is done.
    AppContext &context = m_context;
    Navigator &navigator = m_navigator;
    closeWith();
    context.logger().i(QStringLiteral("退出登录"));
    // Cleared before navigating, so the entry screen is not reached with the old token still in
    // place.
    context.config().clearToken();
    // Leaving the connect screen stops its polling and closes the tunnel.
    navigator.go(QStringLiteral("EnterScreen"));
}

} // namespace corvanet

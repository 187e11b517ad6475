/*
 * Lays out the connect screen and binds it to a ConnectControl, which holds the connection state
 * and does the work. Clicks go to the control as pressButton() or switchLine(); its changed signal
 * comes back to render(), which writes the whole state into the widgets. The control starts in
 * onShown() and stops in onGoingAway() or when the app context ends. Profile changes take their
 * own path through showProfile(), and retranslate() runs both so that the texts change language
 * together.
 */
#include "ui/screens/connect/ConnectScreen.h"

#include "app/AppContext.h"
#include "core/diagnostics/RunNetworkCheck.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "core/tunnel/ConnectControl.h"
#include "core/tunnel/Servers.h"
#include "ui/screens/connect/CServerlist.h"
#include "ui/screens/connect/ConnectNav.h"
#include "ui/screens/connect/ConnectWidgets.h"
#include "ui/screens/connect/Ratebox.h"
#include "ui/screens/log/UploadLog.h"
#include "ui/shell/ActivityIndicator.h"
#include "ui/shell/MyLayoutBuilder.h"
#include "ui/shell/Navigator.h"

#include <QImage>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvanet {

using connectui::picture;

namespace {

// How one connection state looks: picture, caption and caption colour. The strings are UTF-8
// literals, so the plain pointers stay valid.
struct StateLook {
    const char *picture;
    // Chooses the drawn size in render(): 176 by 132 when true, 132 by 132 otherwise.
    bool wide;
    const char *zh;
    const char *en;
    QColor color;
};

StateLook lookOf(VpnStatus status)
{
    // The two states in transition share a picture and a colour and differ in caption.
    // Disconnected leaves the switch for the final return, which therefore also serves as the
    // fallback.
    switch (status) {
    case VpnStatus::connecting:
        return {":/assets/images/connect_connecting.png", false, "连接中", "Connecting", QColor(0x37, 0x44, 0x64)};
    case VpnStatus::connected:
        return {":/assets/images/connect_connected.png", true, "连接成功", "Succeeded", QColor(0x0F, 0x88, 0x07)};
    case VpnStatus::disconnecting:
        return {":/assets/images/connect_connecting.png", false, "断开中", "Disconnecting", QColor(0x37, 0x44, 0x64)};
    case VpnStatus::disconnected:
        break;
    }
    return {":/assets/images/connect_disconnect.png", true, "未连接", "Disconnected", QColor(0xBF, 0x39, 0x00)};
}

// Three rounded bars: the app bar's menu button.
class MenuButton : public QPushButton {
public:
    explicit MenuButton(QWidget *parent) : QPushButton(parent)
    {
        setFixedSize(44, 44);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFlat(true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse()) {
            p.setPen(Qt::NoPen);
            // Black with alpha 14 under the mouse and 28 while pressed, so a press shows as a
            // darker disc than hovering.
            p.setBrush(QColor(0, 0, 0, isDown() ? 28 : 14));
            p.drawEllipse(rect().adjusted(2, 2, -2, -2));
        }
        QPen pen(QColor(0x1B, 0x2A, 0x4A), 2.2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // The QRectF matters: its centre is (22, 22) for the 44 pixel button, while an integer
        // QRect would round down to (21, 21).
        const QPointF c = QRectF(rect()).center();
        // Bars at y = 16, 22 and 28, from x = 13 to 31; the middle one stops at 27.
        for (int i = -1; i <= 1; ++i)
            p.drawLine(c + QPointF(-9, 6 * i), c + QPointF(i == 0 ? 5 : 9, 6 * i));
    }
};

// The small person glyph in front of the user's name.
class PersonGlyph : public QWidget {
public:
    explicit PersonGlyph(QWidget *parent) : QWidget(parent) { setFixedSize(22, 22); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1C, 0x6B, 0xF1));
        // Painted back to front: the blue disc, then the white head and shoulders on top.
        p.drawEllipse(QRectF(0, 0, 22, 22));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(7.5, 4.5, 7, 7));
        QPainterPath body;
        body.moveTo(4.5, 18);
        // The control points mirror each other about x = 11, the middle of the disc, which keeps
        // the shoulders even.
        body.cubicTo(5.5, 12.5, 16.5, 12.5, 17.5, 18);
        body.closeSubpath();
        p.drawPath(body);
    }
};

// Connected gets an outlined button and disconnected a strong gradient. Both states in transition
// share the paler gradient at the end, which render() also asks for while the control is loading.
QString buttonStyle(VpnStatus status)
{
    if (status == VpnStatus::connected)
        return QStringLiteral("QPushButton{background:white;color:#1C6BF1;border:1.5px solid #1C6BF1;border-radius:23px;"
                              "font-size:17px;font-weight:600;}QPushButton:pressed{background:#E8F0FE;}");
    if (status == VpnStatus::disconnected)
        return QStringLiteral("QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #2F80FF,stop:1 #6A5CFF);"
                              "color:white;border:none;border-radius:23px;font-size:17px;font-weight:600;}"
                              "QPushButton:pressed{background:#2563D9;}");
    return QStringLiteral("QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #7FAEFF,stop:1 #A39BFF);"
                          "color:white;border:none;border-radius:23px;font-size:17px;font-weight:600;}"
                          "QPushButton:pressed{background:#6E95E0;}");
}

} // namespace

ConnectScreen::ConnectScreen(AppContext &ctx, Navigator &navigator, const QVariant &) : Screen(ctx, navigator)
{
    // paintEvent() fills the whole area itself.
    setAutoFillBackground(false);

    // The network check callback below is held by the control and may be called late, so it tests
    // this guarded pointer rather than relying on the screen.
    QPointer<ConnectScreen> self(this);
    // Created before the widgets, since render() and the connections below need it. The UI port is
    // passed as a function and looked up when asked for, giving null while the context has none.
    // The control is a child of the screen and goes with it.
    m_control = new ConnectControl(
        ConnectControl::Services{
            ctx.vpnHandler(), ctx.configCache(), ctx.appCheck(), ctx.servers(), ctx.connectRecord(), ctx.api(),
            ctx.userInfo(), ctx.logger(), ctx.timing,
            [&ctx]() -> UiPort * { return ctx.hasUi() ? &ctx.ui() : nullptr; },
            [self, &ctx] {
                if (!self)
                    return;
                // The check runs detached and asks for the server lines at a time of its own, so
                // it gets a pointer that turns null if Servers is gone by then.
                QPointer<Servers> servers(&ctx.servers());
                detach(RunNetworkCheck(NetworkCheckServices{ctx.netCheck(), ctx.accessServerClient(),
                                                            ctx.vpnHandler(), ctx.logger()},
                                       QPointer<QObject>(self.data()),
                                       [servers] { return awaitServerLines(servers); }),
                       ctx.logger());
            }},
        this);

    // At exit the control stops while requests can still go out.
    connect(&ctx, &AppContext::ending, m_control, &ConnectControl::stop);

    // ---- app bar ----------------------------------------------------------
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 0);
    m_menuButton = new MenuButton(this);
    m_menuButton->setObjectName(QStringLiteral("connectMenuButton"));
    bar->addWidget(m_menuButton);
    bar->addStretch();
    page->addLayout(bar);

    // ---- content (scaled down as a whole should it ever not fit) ----------
    auto *content = new QWidget;
    // Lets the background drawn by the screen's paintEvent() show between the widgets.
    content->setAttribute(Qt::WA_TranslucentBackground);
    content->setStyleSheet(QStringLiteral("QLabel{background:transparent;}"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 0, 20, 10);
    column->setSpacing(0);

    m_company = new connectui::ElideLabel(content);
    m_company->setObjectName(QStringLiteral("connectCompany"));
    m_company->setAlignment(Qt::AlignCenter);
    m_company->setStyleSheet(QStringLiteral("color:#1B2A4A;font-size:20px;font-weight:700;"));
    m_company->setFixedHeight(28);
    column->addWidget(m_company);
    column->addSpacing(2);

    // State picture between the head and the pop-up pictures.
    auto *stage = new QHBoxLayout;
    stage->setContentsMargins(6, 0, 6, 0);
    auto *head = new QLabel(content);
    head->setPixmap(picture(QStringLiteral(":/assets/images/connect_head.png"), QSize(40, 40)));
    head->setFixedSize(40, 40);
    stage->addWidget(head, 0, Qt::AlignBottom);
    stage->addStretch();
    m_statePicture = new QLabel(content);
    m_statePicture->setObjectName(QStringLiteral("connectStatePicture"));
    m_statePicture->setAlignment(Qt::AlignCenter);
    // As large as the wide picture, so switching to the narrower one does not move the head and
    // pop-up pictures beside it.
    m_statePicture->setFixedSize(176, 132);
    stage->addWidget(m_statePicture);
    stage->addStretch();
    auto *pop = new QLabel(content);
    pop->setPixmap(picture(QStringLiteral(":/assets/images/connect_pop.png"), QSize(46, 34)));
    pop->setFixedSize(46, 34);
    stage->addWidget(pop, 0, Qt::AlignTop);
    column->addLayout(stage);

    m_stateText = new QLabel(content);
    m_stateText->setObjectName(QStringLiteral("connectState"));
    m_stateText->setAlignment(Qt::AlignCenter);
    // The caption's text, colour and font come from render(), because they depend on the state.
    m_stateText->setFixedHeight(26);
    column->addWidget(m_stateText);
    column->addSpacing(6);

    // The user's name in a pill.
    auto *userBox = new QFrame(content);
    userBox->setObjectName(QStringLiteral("connectUserBox"));
    userBox->setStyleSheet(QStringLiteral("QFrame#connectUserBox{background:rgba(255,255,255,0.85);"
                                          "border-radius:17px;}"));
    userBox->setFixedHeight(34);
    auto *ub = new QHBoxLayout(userBox);
    ub->setContentsMargins(8, 0, 16, 0);
    ub->setSpacing(8);
    ub->addWidget(new PersonGlyph(userBox), 0, Qt::AlignVCenter);
    m_userName = new connectui::ElideLabel(userBox);
    m_userName->setObjectName(QStringLiteral("connectUserName"));
    m_userName->setStyleSheet(QStringLiteral("color:#1F2329;font-size:14px;"));
    // The same 220 that showProfile() uses as the cap for the minimum width. Keep the two equal,
    // or the minimum could exceed the maximum.
    m_userName->setMaximumWidth(220);
    ub->addWidget(m_userName);
    column->addWidget(userBox, 0, Qt::AlignHCenter);
    column->addSpacing(14);

    // The connect button; its spinner replaces the text while loading.
    m_button = new QPushButton(content);
    m_button->setObjectName(QStringLiteral("connectButton"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFixedSize(232, 46);
    m_spinner = new ActivityIndicator(10, m_button);
    m_spinner->setObjectName(QStringLiteral("connectSpinner"));
    m_spinner->setColor(Qt::white);
    // Centres a 20 pixel box in the 232 by 46 button, at (106, 13). The spinner is a plain child
    // outside any layout, so these numbers must follow the button's fixed size.
    m_spinner->move((232 - 20) / 2, (46 - 20) / 2);
    m_spinner->hide();
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addSpacing(10);

    m_time = new QLabel(content);
    m_time->setObjectName(QStringLiteral("connectTime"));
    m_time->setAlignment(Qt::AlignCenter);
    m_time->setStyleSheet(QStringLiteral("color:#374464;font-size:14px;"));
    m_time->setFixedHeight(22);
    column->addWidget(m_time);
    column->addSpacing(10);

    m_ratebox = new Ratebox(content);
    column->addWidget(m_ratebox);
    column->addSpacing(10);

    // The picker follows the server list by itself; the screen only tells it the selection and the
    // language.
    m_picker = new CServerlist(ctx.servers(), content);
    column->addWidget(m_picker);
    // Extra height goes here, which keeps the log button and the version at the bottom.
    column->addStretch(1);
    column->addSpacing(6);

    m_reportLog = new QPushButton(content);
    m_reportLog->setObjectName(QStringLiteral("reportLogButton"));
    m_reportLog->setCursor(Qt::PointingHandCursor);
    m_reportLog->setFlat(true);
    m_reportLog->setStyleSheet(QStringLiteral("QPushButton{color:#1C6BF1;font-size:13px;border:none;"
                                              "background:transparent;padding:4px 10px;}"
                                              "QPushButton:hover{color:#0B4FC4;text-decoration:underline;}"));
    column->addWidget(m_reportLog, 0, Qt::AlignHCenter);
    m_version = new QLabel(QStringLiteral(CORVANET_VERSION), content);
    m_version->setObjectName(QStringLiteral("connectVersion"));
    m_version->setAlignment(Qt::AlignCenter);
    m_version->setStyleSheet(QStringLiteral("color:#8F959E;font-size:11px;"));
    column->addWidget(m_version);

    page->addWidget(new MyLayoutBuilder(content, this), 1);

    connect(m_menuButton, &QPushButton::clicked, this, &ConnectScreen::openMenu);
    // pressButton() is a task; the click handler cannot wait for it, so it runs detached with the
    // logger at hand.
    connect(m_button, &QPushButton::clicked, this,
            [this] { detach(m_control->pressButton(), context().logger()); });
    // The picker does not mark the clicked row itself. The mark follows when the control reports
    // its new selectedSn() and render() passes it on.
    connect(m_picker, &CServerlist::lineChosen, this,
            [this](const QString &sn) { m_control->switchLine(sn); });
    connect(m_picker, &CServerlist::moreRequested, this, [this] { detach(openMore(), context().logger()); });
    connect(m_reportLog, &QPushButton::clicked, this, &ConnectScreen::reportLog);
    connect(m_control, &ConnectControl::changed, this, &ConnectScreen::render);
    connect(&ctx.userInfo(), &UserInfo::changed, this, &ConnectScreen::showProfile);

    // Fills in the present profile and state, as the signals connected above report only what
    // changes from now on.
    showProfile(ctx.userInfo().value());
    render();
}

ConnectScreen::~ConnectScreen() = default;

// Pads to two digits: 7 becomes "07" and 12 stays "12". Larger numbers are not cut, so 100 hours
// read "100".
QString ConnectScreen::timeToString(int value)
{
    return value > 9 ? QString::number(value) : QStringLiteral("0") + QString::number(value);
}

void ConnectScreen::retranslate()
{
    m_ratebox->retranslate(isChinese());
    m_picker->retranslate(isChinese());
    m_reportLog->setText(tr2(QStringLiteral("异常反馈,点击上报日志"), QStringLiteral("Report log")));
    // The company line ends in a translated word, so it has to be composed again in the new
    // language.
    showProfile(context().userInfo().value());
    render();
}

// The control is built with the screen but begins its work here, when the screen is shown.
void ConnectScreen::onShown()
{
    m_control->start();
}

void ConnectScreen::onGoingAway()
{
    // The menu lives on the navigator's overlay host, not inside this screen, so it would not go
    // away together with it.
    if (ConnectNav *nav = ConnectNav::current(navigator()))
        nav->closeWith();
    m_control->stop();
}

void ConnectScreen::showProfile(const UserInfoType &profile)
{
    // The custom identifier takes precedence; the tenant code stands in when it is empty.
    const QString company = profile.customIdent.isEmpty() ? profile.tenantCode : profile.customIdent;
    m_company->setText(company + QStringLiteral(" ") + tr2(QStringLiteral("企业网"), QStringLiteral("Enterprise Network")));
    m_userName->setText(profile.name);
    // Applies the style sheet's font before measuring; otherwise the width would be taken with the
    // default one.
    m_userName->ensurePolished();
    // Lets the pill grow with the name up to a limit: a name 80 pixels wide asks for 82, one of
    // 300 for 220. The 2 pixels are slack.
    m_userName->setMinimumWidth(std::min(220, m_userName->fontMetrics().horizontalAdvance(profile.name) + 2));
}

// Brings every state-dependent widget in line with the control. It keeps no history apart from the
// picture key, so it can be called at any time and as often as needed; the costly steps are
// skipped when nothing changed.
void ConnectScreen::render()
{
    const ConnectControl &c = *m_control;
    const StateLook look = lookOf(c.status());

    // One number per picture: connected gives 1 * 2 + 1 = 3, disconnected 0 + 1 = 1, and both
    // states in transition 0. Going from connecting to disconnecting therefore loads nothing. A
    // new picture needs a key of its own, or the old one would stay on screen.
    const int pictureKey = int(c.status() == VpnStatus::connected) * 2 + int(look.wide);
    if (pictureKey != m_shownPicture) {
        m_shownPicture = pictureKey;
        m_statePicture->setPixmap(picture(QString::fromLatin1(look.picture), look.wide ? QSize(176, 132) : QSize(132, 132)));
    }
    m_stateText->setText(tr2(QString::fromUtf8(look.zh), QString::fromUtf8(look.en)));
    // Style sheets are costly to re-apply; the rates and the time change every second.
    const QString stateStyle =
        QStringLiteral("color:%1;font-size:18px;font-weight:600;").arg(look.color.name(QColor::HexRgb));
    if (m_stateText->styleSheet() != stateStyle)
        m_stateText->setStyleSheet(stateStyle);

    // The settled states name what a press will do, while the states in transition name what is
    // going on.
    switch (c.status()) {
    case VpnStatus::disconnected:
        m_button->setText(tr2(QStringLiteral("连接"), QStringLiteral("Connect")));
        break;
    case VpnStatus::connecting:
        m_button->setText(tr2(QStringLiteral("连接中"), QStringLiteral("Connecting")));
        break;
    case VpnStatus::connected:
        m_button->setText(tr2(QStringLiteral("断开"), QStringLiteral("Disconnect")));
        break;
    case VpnStatus::disconnecting:
        m_button->setText(tr2(QStringLiteral("断开中"), QStringLiteral("Disconnecting")));
        break;
    }
    // Loading takes the pale look whatever the status is, so a press that has not yet changed the
    // status already shows on the button.
    QString style = buttonStyle(c.isLoading() ? VpnStatus::connecting : c.status());
    // The rule is appended because, of two rules with the same selector, the later one wins; put
    // in front, it would lose to the colour in buttonStyle().
    if (c.isLoading()) // the spinner stands in for the text, which stays for accessibility
        style += QStringLiteral("QPushButton{color:transparent;}");
    // Setting a style sheet makes Qt polish the widget again even if the text is the same, hence
    // the comparison.
    if (m_button->styleSheet() != style)
        m_button->setStyleSheet(style);
    m_button->setProperty("loading", c.isLoading());
    m_spinner->setVisible(c.isLoading());

    // One hour, five minutes and nine seconds read "Connection time: 01 : 05 : 09".
    m_time->setText(tr2(QStringLiteral("连接时间"), QStringLiteral("Connection time")) + QStringLiteral(": ")
                    + timeToString(c.hours()) + QStringLiteral(" : ") + timeToString(c.minutes())
                    + QStringLiteral(" : ") + timeToString(c.seconds()));
    m_ratebox->setRates(c.upRate(), c.downRate());
    m_picker->setSelectedSn(c.selectedSn());
}

void ConnectScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), QColor(0xF7, 0xF8, 0xFC));
    // Top and bottom pictures take 70 and 25 percent of the height. At 800 pixels the top covers 0
    // to 560 and the bottom 600 to 800; the 40 pixels between them show the plain fill.
    const int topHeight = int(height() * 0.70);
    const int bottomHeight = int(height() * 0.25);
    const qreal dpr = devicePixelRatioF();
    // Measured in device pixels so the pictures stay sharp: at a ratio of 2, an area of 400 by 560
    // needs a pixmap of 800 by 1120.
    const QSize topSize = QSize(width(), topHeight) * dpr;
    // Smooth scaling is too slow for every repaint, so the scaled pictures are kept and made again
    // when the top's pixel size changes. On the first paint the pixmap is still empty and the test
    // succeeds.
    if (m_bgTop.size() != topSize) {
        // From an image: QPixmap's file constructor would also keep the
        // full-size original in the pixmap cache.
        m_bgTop = QPixmap::fromImage(QImage(QStringLiteral(":/assets/images/connect_bg1.png")))
                      .scaled(topSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Tells the painter that the pixmap is already in device pixels; without it the picture
        // would be drawn too large on dense displays.
        m_bgTop.setDevicePixelRatio(dpr);
        m_bgBottom = QPixmap::fromImage(QImage(QStringLiteral(":/assets/images/connect_bg2.png")))
                         .scaled(QSize(width(), bottomHeight) * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_bgBottom.setDevicePixelRatio(dpr);
    }
    p.drawPixmap(0, height() - bottomHeight, m_bgBottom);
    p.drawPixmap(0, 0, m_bgTop);
}

void ConnectScreen::openMenu()
{
    // A second click while the menu is open must not stack another one on top.
    if (!ConnectNav::current(navigator()))
        ConnectNav::openOn(context(), navigator());
}

// Opens the full list with the current line as its argument, waits for the answer and passes it to
// the control. It runs detached from the click, so it has to check for itself whether the screen
// is still there.
QCoro::Task<> ConnectScreen::openMore()
{
    QPointer<ConnectScreen> self(this);
    const QVariant chosen =
        co_await navigator().push(QStringLiteral("ServerListScreen"), QVariant(m_control->selectedSn()));
    // The wait may outlast the screen. The pointer is tested first because isGoingAway() would
    // already use the object; a screen that is leaving must not switch lines any more.
    if (!self || isGoingAway())
        co_return;
    // Closing without a choice passes nothing, which the switch ignores.
    m_control->switchLine(chosen.isValid() && !chosen.isNull() ? std::optional<QString>(chosen.toString())
                                                               : std::nullopt);
}

void ConnectScreen::reportLog()
{
    uploadLog(navigator());
}

} // namespace corvanet

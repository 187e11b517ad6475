/*
 * Runs a sign-in inside an embedded web page: it loads the engine, asks the flow for a key, shows
 * the key's address and exchanges the code carried by the page's redirect. The path runs from
 * onShown() to open() to setQrAddress(), whose hooks then drive the rest from the view's
 * navigations and finished loads. Three flags tie these steps together: m_awaitingReveal while the
 * page is hidden, m_exchanging while a code is spent, and m_mayLeave once going back needs no
 * question. The screen may be destroyed during a co_await, so the coroutines hold a QPointer and
 * test it before touching members again.
 */
#include "ui/screens/qrlogin/ThirdPartyLoginScreen.h"

#include "app/AppContext.h"
#include "core/api/HttpClient.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "core/signin/OrganizeList.h"
#include "core/util/UiPort.h"
#include "platform/UrlLauncher.h"
#include "ui/shell/MyAlertDialog.h"
#include "ui/shell/Navigator.h"

#include <QCoro/QCoroTimer>
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace corvanet {

namespace {

// The same colour as the #16213E background of the message panel's button; change both together.
const QColor kNavy(0x16, 0x21, 0x3E);

// The app bar's back arrow: a chevron with a shaft, shaded while pressed.
class BackArrow final : public QAbstractButton {
public:
    explicit BackArrow(QWidget *parent) : QAbstractButton(parent)
    {
        setFixedSize(44, 44);
        setCursor(Qt::PointingHandCursor);
        // Keeps keyboard focus from moving to the arrow by Tab or click.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 24));
            p.drawEllipse(rect().adjusted(2, 2, -2, -2));
        }
        QPen pen(kNavy, 2.2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        // The QRectF gives the true middle, (22, 22) for 44 by 44; QRect::center() rounds to (21,
        // 21). The chevron's tip is then at x = 14 and the shaft ends at x = 30.
        const QPointF c = QRectF(rect()).center();
        QPainterPath path;
        path.moveTo(c + QPointF(-1, -7));
        path.lineTo(c + QPointF(-8, 0));
        path.lineTo(c + QPointF(-1, 7));
        path.moveTo(c + QPointF(-8, 0));
        path.lineTo(c + QPointF(8, 0));
        p.drawPath(path);
    }
};

// Every child takes the whole area: the web view at the bottom, the cover
// that gives the page its opacity above it, the message panel on top.
class FillStack final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // Runs only when the stack itself is resized, so a child added or shown later needs its
        // geometry set by hand, as setQrAddress() and showMessage() do. Layouts among the children
        // are passed over by the cast.
        for (QObject *child : children())
            if (auto *w = qobject_cast<QWidget *>(child); w && !w->isWindow())
                w->setGeometry(rect());
        QWidget::resizeEvent(event);
    }
};

// White at (1 - page opacity): the page shows through as the opacity rises.
// It also keeps clicks away from a page that is not shown yet.
class Cover final : public QWidget {
public:
    using QWidget::QWidget;
    void setAlpha(qreal alpha)
    {
        m_alpha = qBound<qreal>(0, alpha, 1);
        // At alpha 0 the cover must be hidden, not just painted clear: a visible widget on top
        // would still take the mouse events meant for the page.
        setVisible(m_alpha > 0);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QColor c(Qt::white);
        c.setAlphaF(float(m_alpha));
        p.fillRect(rect(), c);
    }

private:
    qreal m_alpha = 1;
};

} // namespace

ThirdPartyLoginScreen::ThirdPartyLoginScreen(AppContext &context, Navigator &navigator, const QVariant &extra)
    : ThirdPartyLoginScreen(context, navigator, extra,
                            qrweb::pluginSource(*context.platform().paths, context.logger()))
{
}

// Builds widgets only. The engine source is stored here and first called in open(), so
// constructing the screen does not wait for the engine.
ThirdPartyLoginScreen::ThirdPartyLoginScreen(AppContext &context, Navigator &navigator, const QVariant &extra,
                                             QrWebRuntimeSource runtimeSource)
    : Screen(context, navigator),
      m_flow(context.api(), context.config(), context.userInfo(), context.organizeList(), context.ui(),
             context.logger()),
      m_runtimeSource(std::move(runtimeSource)), m_loading(navigator), m_channelType(extra.toString()),
      m_launchGate(context.timing.webGestureWindow)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 6);
    auto *back = new BackArrow(this);
    back->setObjectName(QStringLiteral("qrBack"));
    bar->addWidget(back);
    bar->addStretch();
    page->addLayout(bar);
    // The explicit this-> is needed: the constructor's parameters navigator and context hide the
    // accessors of the same names, and the lambda does not capture them.
    connect(back, &QAbstractButton::clicked, this,
            [this] { detach(this->navigator().maybePop(), this->context().logger()); });

    m_body = new FillStack(this);
    m_body->setObjectName(QStringLiteral("qrBody"));
    page->addWidget(m_body, 1);

    auto *cover = new Cover(m_body);
    cover->setObjectName(QStringLiteral("qrCover"));
    m_cover = cover;

    m_messagePanel = new QWidget(m_body);
    m_messagePanel->setObjectName(QStringLiteral("qrUnavailable"));
    m_messagePanel->setAutoFillBackground(true);
    auto *panel = new QVBoxLayout(m_messagePanel);
    panel->setContentsMargins(32, 0, 32, 80);
    panel->setSpacing(20);
    panel->addStretch(1);
    m_message = new QLabel(m_messagePanel);
    m_message->setObjectName(QStringLiteral("qrUnavailableText"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setStyleSheet(QStringLiteral("color:#1F2329;font-size:15px;"));
    panel->addWidget(m_message);
    m_messageBack = new QPushButton(m_messagePanel);
    m_messageBack->setObjectName(QStringLiteral("qrUnavailableBack"));
    m_messageBack->setCursor(Qt::PointingHandCursor);
    m_messageBack->setFixedHeight(44);
    m_messageBack->setStyleSheet(QStringLiteral("QPushButton{background:#16213E;color:white;border:none;border-radius:10px;"
                                                "font-size:15px;font-weight:600;padding:0 28px;}"
                                                "QPushButton:pressed{background:#0E1629;}"));
    panel->addWidget(m_messageBack, 0, Qt::AlignHCenter);
    panel->addStretch(2);
    m_messagePanel->hide();
    connect(m_messageBack, &QPushButton::clicked, this,
            [this] { detach(this->navigator().maybePop(), this->context().logger()); });

    m_pageLoadLimit = new QTimer(this);
    m_pageLoadLimit->setSingleShot(true);
    m_pageLoadLimit->setInterval(context.timing.webPageLoadLimit);
    connect(m_pageLoadLimit, &QTimer::timeout, this, &ThirdPartyLoginScreen::pageLoadTimedOut);

    // Must come after the cover and the message panel exist, since it raises both.
    setPageOpacity(0);
}

// The QPointer is null when no view was created or it is already gone, and deleting null does
// nothing. Left to the QWidget destructor, the view would die only after this class's members.
ThirdPartyLoginScreen::~ThirdPartyLoginScreen()
{
    // The view goes first, while the screen its hooks call is still whole.
    delete m_viewWidget.data();
}

void ThirdPartyLoginScreen::retranslate()
{
    m_message->setText(tr2(m_messageZh, m_messageEn));
    m_messageBack->setText(tr2(QStringLiteral("返回"), QStringLiteral("Back")));
}

void ThirdPartyLoginScreen::onShown()
{
    detach(open(), context().logger());
}

// Ends what could still show up on a leaving screen. A waiting open() or revealWeComPage() is not
// cancelled; it sees isGoingAway() when it resumes and returns.
void ThirdPartyLoginScreen::onGoingAway()
{
    m_pageLoadLimit->stop();
    m_loading.hide();
}

// Asks for confirmation unless m_mayLeave is set, which happens when the engine is missing, when
// the page timed out, or after an earlier yes.
QCoro::Task<bool> ThirdPartyLoginScreen::onWillPop()
{
    if (m_mayLeave)
        co_return true;
    QPointer<ThirdPartyLoginScreen> self(this);
    const bool confirmed = co_await MyAlertDialog::ask(
        navigator(), tr2(QStringLiteral("返回"), QStringLiteral("Return")),
        tr2(QStringLiteral("确认返回到上一页吗"), QStringLiteral("Are you sure you want to return to the previous page?")));
    if (!self || !confirmed)
        co_return false;
    m_mayLeave = true;
    co_return true;
}

// m_view is a raw pointer that is not reset when the widget dies. The widget owns the view, so the
// QPointer to it tells whether m_view may still be used.
QrWebView *ThirdPartyLoginScreen::webView() const
{
    return m_viewWidget ? m_view : nullptr;
}

QString ThirdPartyLoginScreen::messageText() const
{
    // isVisibleTo() asks whether the panel would show along with the screen, so the text is
    // reported even while the screen itself is not visible.
    return m_messagePanel->isVisibleTo(this) ? m_message->text() : QString();
}

LoadingHooks ThirdPartyLoginScreen::loadingHooks()
{
    QPointer<ThirdPartyLoginScreen> self(this);
    return {[self] {
                // Only showing tests isGoingAway(): an exchange still running must not bring back
                // the indicator that onGoingAway() has hidden, while hiding does no harm at that
                // point.
                if (self && !self->isGoingAway())
                    self->m_loading.show();
            },
            [self] {
                if (self)
                    self->m_loading.hide();
            }};
}

QCoro::Task<> ThirdPartyLoginScreen::open()
{
    QPointer<ThirdPartyLoginScreen> self(this);
    AppContext &ctx = context();

    // Loading the engine the first time blocks for a moment: let the
    // indicator paint first.
    m_loading.show();
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || isGoingAway())
        co_return;

    // An empty source yields a null runtime and so takes the same path as an engine that failed to
    // load.
    const QrWebRuntimeLoad load = m_runtimeSource ? m_runtimeSource() : QrWebRuntimeLoad{nullptr, QStringLiteral("none")};
    if (!self || isGoingAway())
        co_return;
    if (!load.runtime) {
        m_loading.hide();
        m_mayLeave = true;
        showMessage(QStringLiteral("无法加载网页组件，暂时不能扫码登录。请返回，改用其他方式登录。"),
                    QStringLiteral("The web view could not be loaded, so QR login is not available. Go back and "
                                   "sign in another way."));
        co_return;
    }
    m_runtime = load.runtime;
    ctx.logger().i(QStringLiteral("网页视图版本: ") + m_runtime->version());
    m_dataFolder = QrLoginFlow::webDataFolder(*ctx.platform().paths);
    m_runtime->prepareEnvironment(m_dataFolder);
    m_extraCas = QrLoginFlow::extraCaCertificates(ctx.httpClient());

    // Stays true for a channel whose page must be prepared first; its cover and indicator then
    // remain until revealWeComPage() or pageLoadTimedOut() clears the flag.
    m_awaitingReveal = !QrLoginFlow::revealsAtOnce(m_channelType);
    const auto key = co_await m_flow.requestKey(ctx.organizeList().orgId);
    if (!self || isGoingAway())
        co_return;
    if (QrLoginFlow::revealsAtOnce(m_channelType)) {
        setPageOpacity(1);
        m_loading.hide();
    }
    if (!key) {
        m_awaitingReveal = false;
        ctx.ui().showError(QrLoginFlow::noConfigText(ctx.ui()));
        leave();
        co_return;
    }
    // Domain and receipt must be stored before setQrAddress() starts loading, because
    // onNavigation() and handleRedirect() read them from then on.
    m_redirectDomain = key->redirectDomain;
    m_receipt = key->receipt;
    m_flow.console(key->qrContent);
    if (m_awaitingReveal)
        m_pageLoadLimit->start();
    setQrAddress(key->qrContent);
}

// Creates the view at most once while it lives: with a view present, a further call only records
// the address. Needs m_runtime, m_dataFolder and m_extraCas, which open() fills in first.
void ThirdPartyLoginScreen::setQrAddress(const QString &address)
{
    m_qrAddress = address;
    if (m_qrAddress.isEmpty() || m_viewWidget || !m_runtime)
        return;
    QPointer<ThirdPartyLoginScreen> self(this);
    QrWebViewHooks hooks;
    hooks.acceptNavigation = [self](const QUrl &url, bool mainFrame) {
        return !self || self->onNavigation(url, mainFrame);
    };
    hooks.loadFinished = [self](const QUrl &url, bool ok) {
        if (self)
            self->onPageFinished(url, ok);
    };
    // With the screen gone the answer is no, the reverse of acceptNavigation above, which then
    // lets the navigation pass.
    hooks.trustCertificate = [self](const QList<QSslCertificate> &chain, const QString &host) {
        return self && QrLoginFlow::trustsChain(chain, host, self->m_extraCas);
    };
    hooks.userGesture = [self] {
        if (self)
            self->m_launchGate.noteGesture();
    };
    m_view = m_runtime->createView(m_dataFolder, std::move(hooks), m_body);
    m_viewWidget = m_view->widget();
    m_viewWidget->setObjectName(QStringLiteral("qrWebView"));
    m_viewWidget->setGeometry(m_body->rect());
    // A new child starts on top of its siblings, so without this the page would lie over the cover
    // and the message panel.
    m_viewWidget->lower();
    m_viewWidget->show();
    m_view->load(QUrl(m_qrAddress));
}

// Decides each navigation while the engine waits for the answer. It only sorts and cancels;
// launching an address or handling a redirect is put off to the next turn of the event loop, as
// the view must not be deleted from inside a hook. A redirect address in a subframe is not taken
// as the sign-in's result and loads normally.
bool ThirdPartyLoginScreen::onNavigation(const QUrl &url, bool mainFrame)
{
    if (isGoingAway())
        return false;
    if (!QrLoginFlow::staysInView(url)) {
        if (!m_launchGate.admit(url, mainFrame))
            return false;
        // Handed over after the engine's call has returned.
        QTimer::singleShot(0, this, [this, url] {
            if (UrlLauncher *launcher = context().platform().urlLauncher.get())
                launcher->launch(url);
            m_flow.console(QStringLiteral("launchUrl:") + url.toString());
        });
        return false;
    }
    if (mainFrame && QrLoginFlow::isRedirect(url, m_redirectDomain)) {
        // Caught before the redirect's page loads: nothing of it is fetched.
        // One exchange at a time: the page may repeat its redirect while the
        // code, which the first exchange spends, is being exchanged.
        if (!m_exchanging) {
            // Set here and not in handleRedirect(), which starts a turn later: a second redirect
            // arriving in between would otherwise queue a second exchange. Repeats are still
            // cancelled below.
            m_exchanging = true;
            QTimer::singleShot(0, this, [this, url] { detach(handleRedirect(url), context().logger()); });
        }
        return false;
    }
    return true;
}

// The load's result is not consulted; what counts is that the view's address is on the QR page's
// host.
void ThirdPartyLoginScreen::onPageFinished(const QUrl &url, bool)
{
    if (isGoingAway() || m_channelType != QrLoginFlow::kWeCom || !QrLoginFlow::isQrPageHost(m_qrAddress, url))
        return;
    detach(revealWeComPage(), context().logger());
}

// A fixed wait, not the script's result, decides when the page is uncovered.
QCoro::Task<> ThirdPartyLoginScreen::revealWeComPage()
{
    QPointer<ThirdPartyLoginScreen> self(this);
    if (QrWebView *view = webView())
        view->runJavaScript(QrLoginFlow::weComScript());
    co_await QCoro::sleepFor(context().timing.otpWebWait);
    if (!self || isGoingAway())
        co_return;
    // Later loads of the page (a cancelled navigation ends as one) run the
    // script again, but must not take down an indicator another step showed.
    if (!m_awaitingReveal)
        co_return;
    // Two finished loads can both be waiting here; the first to resume clears the flag and the
    // other returns above. A timeout during the wait clears it too, so its message is not followed
    // by a reveal.
    m_awaitingReveal = false;
    m_pageLoadLimit->stop();
    m_loading.hide();
    setPageOpacity(1);
}

// Takes the address by value so that the coroutine's frame owns it, independent of the timer
// callback that passed it in.
QCoro::Task<> ThirdPartyLoginScreen::handleRedirect(QUrl url)
{
    QPointer<ThirdPartyLoginScreen> self(this);
    if (isGoingAway())
        co_return;
    if (QrWebView *view = webView())
        view->stop();
    const QString code = QrLoginFlow::codeOf(url);
    if (code.isEmpty()) {
        // Released before leaving, because leave() does nothing while another screen is on top and
        // this one must then accept a later redirect.
        m_exchanging = false;
        context().ui().showError(QrLoginFlow::noConfigText(context().ui()));
        leave();
        co_return;
    }
    co_await m_flow.exchange(code, m_receipt, loadingHooks());
    if (!self)
        co_return;
    // The sign-in is over without the connect screen: a new scan brings a new code.
    m_exchanging = false;
}

void ThirdPartyLoginScreen::pageLoadTimedOut()
{
    if (!m_awaitingReveal || isGoingAway())
        return;
    // Stopping the view can end in onPageFinished() and start another reveal; with the flag
    // cleared, that one returns without uncovering the page.
    m_awaitingReveal = false;
    if (QrWebView *view = webView())
        view->stop();
    m_loading.hide();
    m_mayLeave = true;
    // Logs only the part before the first '?', so "page?key=1" is written as "page" and the query
    // stays out of the log.
    context().logger().i(QStringLiteral("扫码登录页面加载超时: ") + m_qrAddress.section(QLatin1Char('?'), 0, 0));
    showMessage(QStringLiteral("登录页面加载超时，请返回后重试。"),
                QStringLiteral("The login page took too long to load. Go back and try again."));
}

// The cover gets the complement: opacity 0.25 means a cover alpha of 0.75. Raising the cover and
// then the panel restores the order of view, cover, message. The cast holds because the
// constructor sets m_cover to a Cover.
void ThirdPartyLoginScreen::setPageOpacity(qreal opacity)
{
    m_pageOpacity = qBound<qreal>(0, opacity, 1);
    static_cast<Cover *>(m_cover)->setAlpha(1 - m_pageOpacity);
    m_cover->raise();
    m_messagePanel->raise();
}

// Keeps both languages so that retranslate() can redo the text after a language change. The panel
// fills its background and is raised last, so it hides the page and the cover.
void ThirdPartyLoginScreen::showMessage(const QString &zh, const QString &en)
{
    m_messageZh = zh;
    m_messageEn = en;
    retranslate();
    m_messagePanel->setGeometry(m_body->rect());
    m_messagePanel->show();
    m_messagePanel->raise();
}

void ThirdPartyLoginScreen::leave()
{
    // Only while this screen is on top: a pop would otherwise close another.
    if (navigator().currentScreen() == this)
        navigator().pop();
}

} // namespace corvanet

#include "ui/shell/Navigator.h"

#include "app/AppContext.h"
#include "ui/l10n/Lang.h"
#include "ui/shell/ModalLayer.h"
#include "ui/shell/Screen.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace corvanet {

const QList<RouteDef> &routeTable()
{
    using K = RouteAnimationType;
    static const QList<RouteDef> table = {
        {QStringLiteral("EnterScreen"), QStringLiteral("/enter"), K::back, &Timing::pageTransition},
        {QStringLiteral("QuickScreen"), QStringLiteral("/quick"), K::circle, &Timing::revealTransition},
        {QStringLiteral("TenantCodeScreen"), QStringLiteral("/tenantCode"), K::go, &Timing::pageTransition},
        {QStringLiteral("SelectOrgScreen"), QStringLiteral("/selectOrg"), K::go, &Timing::pageTransition},
        {QStringLiteral("ThirdPartyLoginScreen"), QStringLiteral("/thirdPartyLogin"), K::go, &Timing::pageTransition},
        {QStringLiteral("ConnectScreen"), QStringLiteral("/"), K::go, &Timing::pageTransition},
        {QStringLiteral("SysextHelpScreen"), QStringLiteral("/sysextHelp"), K::go, &Timing::pageTransition},
        {QStringLiteral("ChangePwdScreen"), QStringLiteral("/changePwd"), K::go, &Timing::pageTransition},
        {QStringLiteral("LogScreen"), QStringLiteral("/log"), K::go, &Timing::pageTransition},
        {QStringLiteral("SettingScreen"), QStringLiteral("/setting"), K::go, &Timing::pageTransition},
        {QStringLiteral("ServerListScreen"), QStringLiteral("/serverList"), K::go, &Timing::pageTransition},
    };
    return table;
}

const RouteDef *findRouteByName(const QString &name)
{
    for (const RouteDef &r : routeTable())
        if (r.name == name)
            return &r;
    return nullptr;
}

const RouteDef *findRouteByPath(const QString &path)
{
    for (const RouteDef &r : routeTable())
        if (r.path == path)
            return &r;
    return nullptr;
}

// Paints one frame of a page transition from two grabbed pages: the page
// that stays (below) and the page that moves or is revealed; and above both,
// a shared element in flight between its places on the two pages.
class TransitionLayer : public QWidget {
public:
    // A shared element: its pictures and places (navigator coordinates) on
    // the page below and on the moving page.
    struct Flight {
        QPixmap below;
        QPixmap moving;
        QRectF belowRect;
        QRectF movingRect;
    };

    explicit TransitionLayer(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("navigatorTransition"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        hide();
    }

    void begin(QPixmap below, QPixmap moving, RouteAnimationType kind, QPointF centre, double value)
    {
        m_below = std::move(below);
        m_moving = std::move(moving);
        m_kind = kind;
        m_centre = centre;
        m_value = -1;
        setValue(value);
    }
    void setValue(double a)
    {
        if (qFuzzyCompare(a + 1, m_value + 1))
            return;
        m_value = a;
        update();
    }
    void setFlight(std::optional<Flight> flight)
    {
        m_flight = std::move(flight);
        update();
    }
    // Where the shared element is drawn in the current frame.
    QRectF flightRect() const
    {
        if (!m_flight)
            return {};
        const double a = std::clamp(m_value, 0.0, 1.0);
        const QRectF &b = m_flight->belowRect;
        const QRectF &m = m_flight->movingRect;
        return {b.x() + a * (m.x() - b.x()), b.y() + a * (m.y() - b.y()), b.width() + a * (m.width() - b.width()),
                b.height() + a * (m.height() - b.height())};
    }
    void end()
    {
        hide();
        m_below = QPixmap();
        m_moving = QPixmap();
        m_flight.reset();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        p.drawPixmap(0, 0, m_below);
        const double a = std::clamp(m_value, 0.0, 1.0);
        const int w = width();
        switch (m_kind) {
        case RouteAnimationType::go:
            p.drawPixmap(QPointF((1 - a) * w, 0), m_moving);
            break;
        case RouteAnimationType::back:
            p.drawPixmap(QPointF(-(1 - a) * w, 0), m_moving);
            break;
        case RouteAnimationType::circle: {
            // The window diagonal: at a = 1 the circle covers the page from any centre.
            const double r = a * std::hypot(double(width()), double(height()));
            if (r <= 0)
                break;
            QBrush brush(m_moving);
            const qreal dpr = m_moving.devicePixelRatio();
            if (dpr != 1.0)
                brush.setTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(brush);
            p.drawEllipse(m_centre, r, r);
            break;
        }
        }
        if (m_flight) {
            // Drawn over the transition, unclipped by it. Its look on the
            // moving page, scaled to the flight's width and hung from its top
            // edge, shows more of itself as the flight grows towards its place
            // there; in the first third of the way it takes over from its look
            // on the page below, stretched over the flight.
            const QRectF at = flightRect();
            const double handOver = std::clamp(3 * a, 0.0, 1.0);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.setOpacity(handOver);
            p.save();
            p.setClipRect(at);
            const QSizeF moving = m_flight->moving.deviceIndependentSize();
            if (moving.width() > 0)
                p.drawPixmap(QRectF(at.topLeft(), moving * (at.width() / moving.width())), m_flight->moving,
                             QRectF(m_flight->moving.rect()));
            p.restore();
            p.setOpacity(1 - handOver);
            p.drawPixmap(at, m_flight->below, QRectF(m_flight->below.rect()));
        }
    }
    // The page below is not live during a transition: swallow input.
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }

private:
    QPixmap m_below;
    QPixmap m_moving;
    RouteAnimationType m_kind = RouteAnimationType::go;
    QPointF m_centre;
    double m_value = 0;
    std::optional<Flight> m_flight;
};

namespace {

// Shown for a location no registered screen answers.
class ErrorPage : public Screen {
public:
    ErrorPage(AppContext &ctx, Navigator &nav, QString location) : Screen(ctx, nav), m_location(std::move(location))
    {
        setObjectName(QStringLiteral("navigatorErrorPage"));
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor(0xF5, 0xF6, 0xFA));
        setPalette(pal);

        m_code = new QLabel(QStringLiteral("404"), this);
        m_code->setAlignment(Qt::AlignCenter);
        m_code->setStyleSheet(QStringLiteral("color:#C9CDD6; font-size:64px; font-weight:700;"));
        m_title = new QLabel(this);
        m_title->setObjectName(QStringLiteral("errorPageTitle"));
        m_title->setAlignment(Qt::AlignCenter);
        m_title->setStyleSheet(QStringLiteral("color:#1F2329; font-size:18px; font-weight:600;"));
        m_detail = new QLabel(this);
        m_detail->setAlignment(Qt::AlignCenter);
        m_detail->setWordWrap(true);
        m_detail->setStyleSheet(QStringLiteral("color:#8F959E; font-size:13px;"));
        m_home = new QPushButton(this);
        m_home->setObjectName(QStringLiteral("errorPageHome"));
        m_home->setCursor(Qt::PointingHandCursor);
        m_home->setFixedSize(180, 44);
        m_home->setStyleSheet(QStringLiteral(
            "QPushButton{background:#1C8BF1;color:white;border:none;border-radius:22px;font-size:15px;}"
            "QPushButton:pressed{background:#1670C4;}"));
        connect(m_home, &QPushButton::clicked, this, [this] { navigator().goLocation(Navigator::kHomePath); });

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(32, 0, 32, 0);
        layout->addStretch(2);
        layout->addWidget(m_code);
        layout->addSpacing(8);
        layout->addWidget(m_title);
        layout->addSpacing(6);
        layout->addWidget(m_detail);
        layout->addSpacing(28);
        layout->addWidget(m_home, 0, Qt::AlignHCenter);
        layout->addStretch(3);
    }

    void retranslate() override
    {
        m_title->setText(tr2(QStringLiteral("页面不存在"), QStringLiteral("Page not found")));
        m_detail->setText(tr2(QStringLiteral("找不到页面 "), QStringLiteral("Nothing is shown at ")) + m_location);
        m_home->setText(tr2(QStringLiteral("返回首页"), QStringLiteral("Back to home")));
    }

private:
    QString m_location;
    QLabel *m_code;
    QLabel *m_title;
    QLabel *m_detail;
    QPushButton *m_home;
};

Screen *asScreen(QWidget *w)
{
    return qobject_cast<Screen *>(w);
}

const char kSharedElementTag[] = "corvanet.sharedElement";

// The first shown widgets of `below` and `moving` that carry the same shared
// element tag; nulls when there is none.
std::pair<QWidget *, QWidget *> sharedPair(QWidget *below, QWidget *moving)
{
    for (QWidget *b : below->findChildren<QWidget *>()) {
        const QString tag = Navigator::sharedElementTag(b);
        if (tag.isEmpty() || !b->isVisibleTo(below))
            continue;
        for (QWidget *m : moving->findChildren<QWidget *>())
            if (Navigator::sharedElementTag(m) == tag && m->isVisibleTo(moving))
                return {b, m};
    }
    return {nullptr, nullptr};
}

// The part of `widget` that its ancestors up to `page` leave visible (a
// scrolled area clips), in the page's coordinates.
QRect visiblePart(QWidget *widget, QWidget *page)
{
    QRect part = widget->rect();
    for (QWidget *w = widget; w != page; w = w->parentWidget()) {
        QWidget *parent = w->parentWidget();
        if (!parent)
            return {};
        part = part.translated(w->pos()) & parent->rect();
    }
    return part;
}

// A picture of `page` without `element` (drawn fully transparent meanwhile).
// An element with a graphics effect of its own keeps it, and shows.
QPixmap grabWithout(QWidget *page, QWidget *element)
{
    if (!element || element->graphicsEffect())
        return page->grab();
    auto *invisible = new QGraphicsOpacityEffect;
    invisible->setOpacity(0);
    element->setGraphicsEffect(invisible);
    QPixmap picture = page->grab();
    element->setGraphicsEffect(nullptr);
    return picture;
}

} // namespace

Navigator::Navigator(AppContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_layer(new TransitionLayer(this))
{
    setObjectName(QStringLiteral("navigator"));
    if (m_context.hasLang())
        connect(&m_context.lang(), &Lang::changed, this, &Navigator::retranslateAll);
}

Navigator::~Navigator()
{
    if (m_anim)
        m_anim->stop();
    // Pages still on the stack leave with the navigator.
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
        if (Screen *s = asScreen(it->widget)) {
            if (!s->m_goingAway) {
                s->m_goingAway = true;
                s->onGoingAway();
            }
        }
    }
    // Whoever still awaits a layer or a page resumes now, without a value, as
    // after go(): a coroutine left waiting on a result that can no longer come
    // never ends, and keeps its frame and all it holds for good. The screens
    // were told above that they are going, and the code after such a wait
    // checks that (or its own QPointer) before it touches them.
    const std::vector<Entry> removed = std::move(m_stack);
    m_stack.clear();
    const QList<ModalLayer *> layers = ModalLayer::openOn(overlayHost());
    for (auto it = layers.crbegin(); it != layers.crend(); ++it) {
        QPointer<ModalLayer> layer(*it);
        if (layer)
            layer->closeWith();
    }
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
        Completion result = it->result;
        result.complete();
    }
}

QString Navigator::initialLocation(const QString &accessToken)
{
    return accessToken.isEmpty() ? kEnterPath : kHomePath;
}

void Navigator::registerScreen(const QString &routeName, ScreenFactory factory)
{
    m_factories.insert(routeName, std::move(factory));
}

Navigator::Entry Navigator::makeEntry(const QString &routeName, const QString &path, const QVariant &extra, bool known)
{
    Entry e;
    const RouteDef *def = known ? findRouteByName(routeName) : nullptr;
    const auto factory = def ? m_factories.constFind(routeName) : m_factories.constEnd();
    QWidget *page = nullptr;
    if (def && factory != m_factories.constEnd())
        page = (*factory)(m_context, *this, extra);
    if (page) {
        e.name = def->name;
        e.path = def->path;
        e.kind = def->kind;
        e.forward = m_context.timing.*(def->forward);
    } else {
        e.path = path;
        e.kind = RouteAnimationType::go;
        e.forward = m_context.timing.pageTransition;
        page = new ErrorPage(m_context, *this, path);
    }
    page->setParent(this);
    page->setGeometry(rect());
    page->hide();
    if (Screen *s = asScreen(page)) {
        s->m_routeName = e.name;
        s->retranslate();
    }
    e.widget = page;
    return e;
}

Navigator::Entry Navigator::makeEntryByName(const QString &routeName, const QVariant &extra)
{
    const RouteDef *def = findRouteByName(routeName);
    return makeEntry(routeName, def ? def->path : routeName, extra, def != nullptr);
}

Navigator::Entry Navigator::makeEntryByPath(const QString &path, const QVariant &extra)
{
    const RouteDef *def = findRouteByPath(path);
    return makeEntry(def ? def->name : QString(), path, extra, def != nullptr);
}

void Navigator::start(const QString &location)
{
    replaceStack(makeEntryByPath(location, {}), {}, false);
}

void Navigator::go(const QString &routeName, const QVariant &extra)
{
    finishTransition();
    replaceStack(makeEntryByName(routeName, extra), extra, true);
}

void Navigator::goLocation(const QString &path, const QVariant &extra)
{
    finishTransition();
    replaceStack(makeEntryByPath(path, extra), extra, true);
}

void Navigator::replaceStack(Entry entry, const QVariant &extra, bool animateIn)
{
    finishTransition();
    std::vector<Entry> old = std::move(m_stack);
    m_stack.clear();
    QWidget *below = old.empty() ? nullptr : old.back().widget.data();
    QWidget *page = entry.widget;
    const RouteAnimationType kind = entry.kind;
    const milliseconds duration = entry.forward;
    m_stack.push_back(std::move(entry));

    for (Entry &e : old)
        leave(e);
    if (animateIn && below) {
        animate(below, page, kind, duration, false, extra, {});
    } else {
        page->show();
        page->raise();
    }
    for (Entry &e : old) {
        if (e.widget) {
            e.widget->hide();
            e.widget->deleteLater();
        }
    }
    scheduleShown(page);
    emit currentChanged();
    closeLayersOf(old);
    // Whoever awaited a removed page resumes last, with the stack settled.
    for (Entry &e : old)
        e.result.complete();
}

void Navigator::closeLayersOf(const std::vector<Entry> &removed)
{
    // A dialog, sheet or indicator opened over a page goes with the page:
    // left open, it would cover the page now on top (a 401 during the log
    // upload sheet, a screen that closes itself while its back dialog is
    // open) and answer for a page that is gone. Top first; whoever awaits one
    // resumes with no value.
    QList<QPointer<ModalLayer>> orphaned;
    for (ModalLayer *layer : ModalLayer::openOn(overlayHost())) {
        QWidget *owner = layer->ownerPage();
        if (owner && std::any_of(removed.begin(), removed.end(), [owner](const Entry &e) { return e.widget == owner; }))
            orphaned.prepend(layer);
    }
    for (const QPointer<ModalLayer> &layer : orphaned)
        if (layer)
            layer->closeWith();
}

Navigator *Navigator::servingHost(const QWidget *host)
{
    if (!host)
        return nullptr;
    auto *self = qobject_cast<Navigator *>(const_cast<QWidget *>(host));
    if (self && self->overlayHost() == host)
        return self;
    for (Navigator *navigator : host->findChildren<Navigator *>())
        if (navigator->overlayHost() == host)
            return navigator;
    return nullptr;
}

QCoro::Task<QVariant> Navigator::push(QString routeName, QVariant extra)
{
    finishTransition();
    Completion done = pushEntry(makeEntryByName(routeName, extra), extra);
    co_return co_await done.wait();
}

Completion Navigator::pushEntry(Entry entry, const QVariant &extra)
{
    QWidget *below = m_stack.empty() ? nullptr : m_stack.back().widget.data();
    QWidget *page = entry.widget;
    const RouteAnimationType kind = entry.kind;
    const milliseconds duration = entry.forward;
    Completion done = entry.result;
    m_stack.push_back(std::move(entry));
    if (below) {
        QPointer<QWidget> keepBelow(below);
        animate(below, page, kind, duration, false, extra, [keepBelow] {
            if (keepBelow)
                keepBelow->hide();
        });
    } else {
        page->show();
        page->raise();
    }
    scheduleShown(page);
    emit currentChanged();
    return done;
}

bool Navigator::pop(const QVariant &result)
{
    finishTransition();
    if (m_stack.size() < 2)
        return false;
    std::vector<Entry> removed;
    removed.push_back(std::move(m_stack.back()));
    m_stack.pop_back();
    Entry &top = removed.back();
    leave(top);
    QWidget *below = m_stack.back().widget;
    below->setGeometry(rect());
    if (top.widget)
        animate(below, top.widget, top.kind, m_context.timing.pageTransition, true, {}, {});
    else
        below->show();
    if (top.widget) {
        top.widget->hide();
        top.widget->deleteLater();
    }
    emit currentChanged();
    closeLayersOf(removed);
    // Whoever awaited the page resumes last, with the stack settled.
    top.result.complete(result);
    return true;
}

QCoro::Task<bool> Navigator::maybePop(QVariant result)
{
    QPointer<Navigator> self(this);
    QPointer<Screen> screen = currentScreen();
    if (screen) {
        const bool leave = co_await screen->onWillPop();
        if (!leave || !self || !screen || screen != currentScreen())
            co_return false;
    }
    co_return pop(result);
}

void Navigator::leave(Entry &entry)
{
    if (Screen *s = asScreen(entry.widget)) {
        if (!s->m_goingAway) {
            s->m_goingAway = true;
            s->onGoingAway();
        }
    }
}

void Navigator::scheduleShown(QWidget *page)
{
    Screen *s = asScreen(page);
    if (!s)
        return;
    QTimer::singleShot(0, s, [s] {
        if (s->m_shown || s->m_goingAway)
            return;
        s->m_shown = true;
        s->onShown();
    });
}

QPointF Navigator::revealCentre(const QVariant &extra) const
{
    const QVariantMap map = extra.toMap();
    bool okX = false;
    bool okY = false;
    const double x = map.value(QStringLiteral("x")).toDouble(&okX);
    const double y = map.value(QStringLiteral("y")).toDouble(&okY);
    if (okX && okY)
        return {x, y};
    // The reveal needs its centre; a caller that forgot it gets the middle.
    qWarning("circular reveal without \"x\"/\"y\" in the extra; revealing from the centre");
    return QRectF(rect()).center();
}

void Navigator::animate(QWidget *below, QWidget *moving, RouteAnimationType kind, milliseconds duration, bool reverse,
                        const QVariant &extra, std::function<void()> after)
{
    QWidget *arriving = reverse ? below : moving;
    // A hidden (or not yet shown) navigator switches at once: nothing to
    // watch, and no animation keeps running unseen.
    if (!isVisible() || duration.count() <= 0) {
        arriving->show();
        arriving->raise();
        if (after)
            after();
        return;
    }
    QPointF centre;
    if (kind == RouteAnimationType::circle) {
        // The return shrinks the circle back to where it opened.
        if (!reverse) {
            centre = revealCentre(extra);
            moving->setProperty("corvanet.revealCentre", centre);
        } else {
            centre = moving->property("corvanet.revealCentre").toPointF();
        }
    }
    below->setGeometry(rect());
    moving->setGeometry(rect());
    m_layer->setGeometry(rect());
    // A shared element of the two pages is left out of their pictures and
    // flies between its places on them instead.
    const auto [belowElement, movingElement] = sharedPair(below, moving);
    // Grab the page on screen first and cover it with its own picture, then
    // show the other one beneath the layer and grab it laid out.
    QWidget *onScreen = reverse ? moving : below;
    const QPixmap onScreenPix = grabWithout(onScreen, reverse ? movingElement : belowElement);
    if (reverse)
        m_layer->begin(QPixmap(), onScreenPix, kind, centre, 1.0);
    else
        m_layer->begin(onScreenPix, QPixmap(), kind, centre, 0.0);
    m_layer->show();
    m_layer->raise();
    arriving->show();
    arriving->raise();
    m_layer->raise();
    if (arriving->layout())
        arriving->layout()->activate();
    const QPixmap arrivingPix = grabWithout(arriving, reverse ? belowElement : movingElement);
    if (reverse)
        m_layer->begin(arrivingPix, onScreenPix, kind, centre, 1.0);
    else
        m_layer->begin(onScreenPix, arrivingPix, kind, centre, 0.0);
    if (belowElement) {
        const QRect belowPart = visiblePart(belowElement, below);
        const QRect movingPart = visiblePart(movingElement, moving);
        if (!belowPart.isEmpty() && !movingPart.isEmpty())
            m_layer->setFlight(TransitionLayer::Flight{
                belowElement->grab(belowPart.translated(-belowElement->mapTo(below, QPoint(0, 0)))),
                movingElement->grab(movingPart.translated(-movingElement->mapTo(moving, QPoint(0, 0)))),
                QRectF(belowPart), QRectF(movingPart)});
    }

    m_afterTransition = std::move(after);
    m_anim = new QVariantAnimation(this);
    m_anim->setStartValue(reverse ? 1.0 : 0.0);
    m_anim->setEndValue(reverse ? 0.0 : 1.0);
    m_anim->setDuration(int(duration.count()));
    connect(m_anim, &QVariantAnimation::valueChanged, m_layer,
            [layer = m_layer](const QVariant &v) { layer->setValue(v.toDouble()); });
    connect(m_anim, &QVariantAnimation::finished, this, &Navigator::finishTransition);
    m_anim->start();
}

void Navigator::setSharedElementTag(QWidget *widget, const QString &tag)
{
    widget->setProperty(kSharedElementTag, tag);
}

QString Navigator::sharedElementTag(const QWidget *widget)
{
    return widget->property(kSharedElementTag).toString();
}

QRectF Navigator::sharedElementGeometry() const
{
    return m_anim ? m_layer->flightRect() : QRectF();
}

void Navigator::finishTransition()
{
    if (!m_anim)
        return;
    QVariantAnimation *anim = std::exchange(m_anim, nullptr);
    anim->stop();
    anim->deleteLater();
    m_layer->end();
    if (auto after = std::exchange(m_afterTransition, {}))
        after();
}

void Navigator::retranslateAll()
{
    for (const Entry &e : m_stack)
        if (Screen *s = asScreen(e.widget))
            s->retranslate();
}

QWidget *Navigator::currentWidget() const
{
    return m_stack.empty() ? nullptr : m_stack.back().widget.data();
}

Screen *Navigator::currentScreen() const
{
    return asScreen(currentWidget());
}

QString Navigator::currentRouteName() const
{
    return m_stack.empty() ? QString() : m_stack.back().name;
}

QString Navigator::currentLocation() const
{
    return m_stack.empty() ? QString() : m_stack.back().path;
}

bool Navigator::showsErrorPage() const
{
    return !m_stack.empty() && m_stack.back().name.isEmpty();
}

QList<QWidget *> Navigator::pages() const
{
    QList<QWidget *> out;
    for (const Entry &e : m_stack)
        out << e.widget.data();
    return out;
}

void Navigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (const Entry &e : m_stack)
        if (e.widget)
            e.widget->setGeometry(rect());
    m_layer->setGeometry(rect());
}

void Navigator::hideEvent(QHideEvent *event)
{
    finishTransition();
    QWidget::hideEvent(event);
}

} // namespace corvanet

#pragma once

#include "core/util/Timing.h"
#include "ui/shell/Completion.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <vector>

class QVariantAnimation;

namespace corvanet {

class AppContext;
class Screen;
class TransitionLayer;

// How a page comes in: slide from the right, slide from the left, or a
// circular reveal from the point given in the push's extra ({"x","y"}).
enum class RouteAnimationType { go, back, circle };

struct RouteDef {
    QString name;
    QString path;
    RouteAnimationType kind;
    // Forward duration; every pop takes Timing::pageTransition.
    milliseconds Timing::*forward;
};

// The eleven routes of the application, in order.
const QList<RouteDef> &routeTable();
const RouteDef *findRouteByName(const QString &name);
const RouteDef *findRouteByPath(const QString &path);

class Navigator;
// Builds a route's page. Screens usually derive from Screen; a plain widget works too.
using ScreenFactory = std::function<QWidget *(AppContext &, Navigator &, const QVariant &extra)>;

// The one navigator of the application: a stack of pages addressed by route
// name. Pages below the top stay alive (hidden), so they keep their state.
// Screens of routes not registered yet, and unknown locations, show a
// built-in error page that offers a way back to "/".
class Navigator : public QWidget {
    Q_OBJECT
public:
    static inline const QString kHomePath = QStringLiteral("/");
    static inline const QString kEnterPath = QStringLiteral("/enter");

    // Needs ctx.lang() set (texts of the error page and language switches).
    explicit Navigator(AppContext &context, QWidget *parent = nullptr);
    ~Navigator() override;

    // "/" when an access token is stored, "/enter" otherwise.
    static QString initialLocation(const QString &accessToken);

    void registerScreen(const QString &routeName, ScreenFactory factory);
    template<typename T>
    void registerScreen(const QString &routeName)
    {
        registerScreen(routeName, [](AppContext &c, Navigator &n, const QVariant &extra) -> QWidget * {
            return new T(c, n, extra);
        });
    }
    bool hasScreen(const QString &routeName) const { return m_factories.contains(routeName); }

    // Opens the first location, without a transition.
    void start(const QString &location);

    // Replaces the whole stack with the route (nothing to go back to).
    void go(const QString &routeName, const QVariant &extra = {});
    void goLocation(const QString &path, const QVariant &extra = {});
    // Pushes the route; yields the value the page is popped with (an invalid
    // QVariant when popped without one or removed by go()).
    QCoro::Task<QVariant> push(QString routeName, QVariant extra = {});
    // Pops the top page with `result`, closing the layers opened over it;
    // false when only one page is left.
    bool pop(const QVariant &result = {});
    // A back button: asks the top screen's onWillPop() first.
    QCoro::Task<bool> maybePop(QVariant result = {});
    bool canPop() const { return m_stack.size() > 1; }

    QWidget *currentWidget() const;
    Screen *currentScreen() const;
    // Route name of the top page ("" for the error page) and its location.
    QString currentRouteName() const;
    QString currentLocation() const;
    bool showsErrorPage() const;
    int stackDepth() const { return int(m_stack.size()); }
    QList<QWidget *> pages() const;

    // The widget over which dialogs, sheets and the loading layer open.
    void setOverlayHost(QWidget *host) { m_host = host; }
    QWidget *overlayHost() const { return m_host ? m_host.data() : const_cast<Navigator *>(this); }
    // The navigator whose layers open over `host`, if any.
    static Navigator *servingHost(const QWidget *host);
    AppContext &context() const { return m_context; }

    // The running page transition (null when idle); tests and screenshots
    // pause it to look at a frame.
    QVariantAnimation *transition() const { return m_anim; }
    // Shared elements: when the page below and the page that moves each hold
    // a shown widget with the same tag, that widget flies from its place on
    // the page below to its place on the other page during the transition
    // between them (both pages show without it meanwhile).
    static void setSharedElementTag(QWidget *widget, const QString &tag);
    static QString sharedElementTag(const QWidget *widget);
    // Where the flying shared element is drawn in the current frame, in the
    // navigator's coordinates; empty when none flies.
    QRectF sharedElementGeometry() const;
    // Ends a running transition at once.
    void finishTransition();

signals:
    void currentChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Entry {
        QString name; // "" for the error page
        QString path;
        RouteAnimationType kind = RouteAnimationType::go;
        milliseconds forward{};
        QPointer<QWidget> widget;
        Completion result;
    };

    Entry makeEntry(const QString &routeName, const QString &path, const QVariant &extra, bool known);
    Entry makeEntryByName(const QString &routeName, const QVariant &extra);
    Entry makeEntryByPath(const QString &path, const QVariant &extra);
    void replaceStack(Entry entry, const QVariant &extra, bool animate);
    Completion pushEntry(Entry entry, const QVariant &extra);
    void leave(Entry &entry);
    void closeLayersOf(const std::vector<Entry> &removed);
    void retranslateAll();
    void scheduleShown(QWidget *page);
    void animate(QWidget *below, QWidget *moving, RouteAnimationType kind, milliseconds duration, bool reverse,
                 const QVariant &extra, std::function<void()> after);
    QPointF revealCentre(const QVariant &extra) const;

    AppContext &m_context;
    QHash<QString, ScreenFactory> m_factories;
    std::vector<Entry> m_stack;
    QPointer<QWidget> m_host;
    TransitionLayer *m_layer;
    QVariantAnimation *m_anim = nullptr;
    std::function<void()> m_afterTransition;
};

} // namespace corvanet

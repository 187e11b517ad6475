#pragma once

#include "core/util/Timing.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QTimer;
class QWidget;

namespace corvanet {

class AppLogger;

// The tray icon and its menu: "显示", "隐藏" and "退出" (the same in both
// languages). A left click shows the window; "退出" first waits for the
// tunnel to close, then ends the application. A desktop without a tray may
// get one later: the icon is put in as soon as one is there.
class Tray : public QObject {
    Q_OBJECT
public:
    static inline const QString kShowWindow = QStringLiteral("show_window");
    static inline const QString kHideWindow = QStringLiteral("hide_window");
    static inline const QString kExitApp = QStringLiteral("exit_app");
    static inline const QString kIconPath = QStringLiteral(":/assets/icon/app_icon_32.ico");

    // Whether the desktop has a tray to put the icon in.
    using Availability = std::function<bool()>;

    Tray(QWidget &window, AppLogger &logger, milliseconds recheck = Timing{}.trayRecheck, QObject *parent = nullptr);
    ~Tray() override;

    // Awaited by "退出" before the application ends (the tunnel's disconnect).
    void setBeforeExit(std::function<QCoro::Task<>()> beforeExit) { m_beforeExit = std::move(beforeExit); }
    // Ends the application once "退出" is through.
    void setEndApplication(std::function<void()> end) { m_end = std::move(end); }
    // Replaces the desktop's answer (QSystemTrayIcon::isSystemTrayAvailable).
    void setTrayAvailable(Availability available) { m_available = std::move(available); }

    // Icon, menu and event handlers. Without a tray on the desktop the
    // application runs on and this is logged once; the desktop is asked
    // again every `recheck` and whenever the window is shown or comes back
    // from the task bar, until a tray is there.
    void install();
    // Removes the icon and its handlers, and stops looking for a tray.
    void remove();
    bool isInstalled() const { return m_icon != nullptr; }
    // Whether the icon sits in a tray now, so that a hidden window can be
    // brought back from it. A tray that has come meanwhile is taken up here.
    bool offersWayBack();

    QMenu *menu() const { return m_menu.get(); }
    QSystemTrayIcon *icon() const { return m_icon; }

    void onTrayIconMouseDown();
    void onTrayIconRightMouseDown(const QPoint &at);
    QCoro::Task<> onTrayMenuItemClick(QString key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    AppLogger &m_logger;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_icon = nullptr;
    std::function<QCoro::Task<>()> m_beforeExit;
    std::function<void()> m_end;
    Availability m_available = &QSystemTrayIcon::isSystemTrayAvailable;
    QTimer *m_recheck;
    bool m_wanted = false; // install() was asked for and remove() was not
    bool m_noTrayLogged = false;
    bool m_exiting = false;
};

} // namespace corvanet

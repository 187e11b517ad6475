#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace corvanet {

class AppLogger;

// The tray icon and its menu: "显示", "隐藏" and "退出" (the same in both
// languages). A left click shows the window; "退出" first waits for the
// tunnel to close, then ends the application.
class Tray : public QObject {
    Q_OBJECT
public:
    static inline const QString kShowWindow = QStringLiteral("show_window");
    static inline const QString kHideWindow = QStringLiteral("hide_window");
    static inline const QString kExitApp = QStringLiteral("exit_app");
    static inline const QString kIconPath = QStringLiteral(":/assets/icon/app_icon_32.ico");

    Tray(QWidget &window, AppLogger &logger, QObject *parent = nullptr);
    ~Tray() override;

    // Awaited by "退出" before the application ends (the tunnel's disconnect).
    void setBeforeExit(std::function<QCoro::Task<>()> beforeExit) { m_beforeExit = std::move(beforeExit); }
    // Ends the application once "退出" is through.
    void setEndApplication(std::function<void()> end) { m_end = std::move(end); }

    // Icon, menu and event handlers. Without a tray on the desktop the
    // application runs on and this is logged once.
    void install();
    // Removes the icon and its handlers.
    void remove();
    bool isInstalled() const { return m_icon != nullptr; }

    QMenu *menu() const { return m_menu.get(); }
    QSystemTrayIcon *icon() const { return m_icon; }

    void onTrayIconMouseDown();
    void onTrayIconRightMouseDown(const QPoint &at);
    QCoro::Task<> onTrayMenuItemClick(QString key);

private:
    QPointer<QWidget> m_window;
    AppLogger &m_logger;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_icon = nullptr;
    std::function<QCoro::Task<>()> m_beforeExit;
    std::function<void()> m_end;
    bool m_noTrayLogged = false;
    bool m_exiting = false;
};

} // namespace corvanet

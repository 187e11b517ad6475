#include "ui/shell/Tray.h"

#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "ui/shell/WindowBehavior.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace corvanet {

Tray::Tray(QWidget &window, AppLogger &logger, milliseconds recheck, QObject *parent)
    : QObject(parent), m_window(&window), m_logger(logger), m_menu(std::make_unique<QMenu>()),
      m_recheck(new QTimer(this))
{
    m_recheck->setInterval(recheck);
    connect(m_recheck, &QTimer::timeout, this, &Tray::install);
    window.installEventFilter(this);

    m_menu->setObjectName(QStringLiteral("trayMenu"));
    auto add = [this](const QString &key, const QString &label) {
        QAction *action = m_menu->addAction(label);
        action->setObjectName(key);
        action->setData(key);
        connect(action, &QAction::triggered, this, [this, key] { detach(onTrayMenuItemClick(key), m_logger); });
    };
    add(kShowWindow, QStringLiteral("显示"));
    m_menu->addSeparator()->setEnabled(false);
    add(kHideWindow, QStringLiteral("隐藏"));
    m_menu->addSeparator()->setEnabled(false);
    add(kExitApp, QStringLiteral("退出"));

    m_end = [this] {
        if (m_window) {
            m_window->hide();
            m_window->close();
        }
        QApplication::quit();
    };
}

Tray::~Tray()
{
    remove();
}

void Tray::install()
{
    m_wanted = true;
    if (m_icon)
        return;
    if (!m_available()) {
        if (!m_noTrayLogged) {
            m_noTrayLogged = true;
            m_logger.i(QStringLiteral("桌面没有系统托盘, 不显示托盘图标; 再次启动程序可显示窗口"));
        }
        // A panel or tray extension may start after the client.
        if (!m_recheck->isActive())
            m_recheck->start();
        return;
    }
    m_recheck->stop();
    m_icon = new QSystemTrayIcon(QIcon(kIconPath), this);
    m_icon->setToolTip(QStringLiteral("Corvanet"));
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The context menu itself is popped up by the platform on a right click.
        if (reason == QSystemTrayIcon::Trigger)
            onTrayIconMouseDown();
    });
    m_icon->show();
}

void Tray::remove()
{
    m_wanted = false;
    m_recheck->stop();
    if (!m_icon)
        return;
    m_icon->hide();
    m_icon->setContextMenu(nullptr);
    delete m_icon;
    m_icon = nullptr;
}

bool Tray::offersWayBack()
{
    if (!m_icon && m_wanted)
        install();
    // An icon whose tray has gone (the panel ended) brings nothing back.
    return m_icon && m_available();
}

bool Tray::eventFilter(QObject *watched, QEvent *event)
{
    // The user is looking at the window again: a good moment to look for a
    // tray that has come since.
    if (watched == m_window && m_wanted && !m_icon) {
        const bool shown = event->type() == QEvent::Show;
        const bool restored = event->type() == QEvent::WindowStateChange
            && !(m_window->windowState() & Qt::WindowMinimized);
        if (shown || restored)
            install();
    }
    return QObject::eventFilter(watched, event);
}

void Tray::onTrayIconMouseDown()
{
    if (m_window)
        showWindow(*m_window);
}

void Tray::onTrayIconRightMouseDown(const QPoint &at)
{
    m_menu->popup(at);
}

QCoro::Task<> Tray::onTrayMenuItemClick(QString key)
{
    if (key == kShowWindow) {
        if (m_window)
            showWindow(*m_window);
    } else if (key == kHideWindow) {
        if (m_window)
            m_window->hide();
    } else if (key == kExitApp) {
        // A second "退出" while the tunnel closes changes nothing.
        if (m_exiting)
            co_return;
        m_exiting = true;
        QPointer<Tray> self(this);
        if (m_beforeExit) {
            // A failing disconnect is reported, and the application still ends:
            // the user asked to quit.
            try {
                co_await m_beforeExit();
            } catch (const std::exception &err) {
                if (self)
                    m_logger.reportError(QString::fromUtf8(err.what()));
            }
        }
        if (self && m_end)
            m_end();
    }
}

} // namespace corvanet

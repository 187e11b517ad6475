#pragma once

#include "app/Application.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace corvanet {

class SingleInstance;

// The id of the client's desktop entry (<id>.desktop, packaging/linux/): the
// window manager and the desktop's app list match the running window with
// the menu entry and its icon by it.
inline constexpr char kDesktopFileName[] = "example.corvanet.Corvanet";

// What every launch of the client sets once its application object exists:
// the names its files and socket go by, its desktop entry, that closing the
// window does not end it, and how the heap gives memory back.
void prepareClientApplication();

// The options of a user's launch: the build's extra CA file, when it names one.
ApplicationOptions userLaunchOptions();

// One launch of the client as a user starts it: one running client per user,
// then the Application. main() runs exactly this; tests and the start-up
// benchmark run it the same way.
class ClientLaunch : public QObject {
    Q_OBJECT
public:
    // serverName, lockFile: the per-user hand-over socket and lock (the
    // defaults of SingleInstance when empty).
    explicit ClientLaunch(ApplicationOptions options, QString serverName = {}, QString lockFile = {},
                          QObject *parent = nullptr);
    ~ClientLaunch() override;

    // Claims the instance, then builds and starts the client; a launch that
    // finds another client running asks it for its window and hands over.
    void start();
    Application *client() const { return m_client.get(); }
    // Shows a launch's own message to the user (no window of the client
    // exists) and calls `closed` once it is dismissed; a message box unless
    // set otherwise.
    using Notice = std::function<void(const QString &text, std::function<void()> closed)>;
    void setNotice(Notice notice) { m_notice = std::move(notice); }

signals:
    // This launch runs the client; it has just been started.
    void clientStarted(corvanet::Application *client);
    // Another client runs: it was asked for its window (and says so), or it
    // did not answer and the user has been told. This launch ends.
    void handedOver();

private:
    ApplicationOptions m_options;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<Application> m_client;
    Notice m_notice;
};

} // namespace corvanet

#pragma once

#include <QWidget>

#include <memory>

namespace corvanet {

class AppContext;
class MessageOverlay;
class Navigator;
class ShellUiPort;
class UiPort;

// The application's view once the preference store is open. It hosts the
// navigator, the message overlay and the modal layers (dialogs, sheets, the
// loading indicator), and serves the UiPort. Needs ctx.lang() set.
class RootView : public QWidget {
    Q_OBJECT
public:
    explicit RootView(AppContext &context, QWidget *parent = nullptr);
    ~RootView() override;

    // The area in which the navigator shows its screens.
    QWidget *navigatorArea() const { return m_area; }
    Navigator &navigator() const { return *m_navigator; }
    MessageOverlay &messageOverlay() const { return *m_overlay; }
    UiPort &uiPort() const;

signals:
    void goingAway();

private:
    AppContext &m_context;
    QWidget *m_area;
    Navigator *m_navigator;
    MessageOverlay *m_overlay;
    std::unique_ptr<ShellUiPort> m_port;
};

} // namespace corvanet

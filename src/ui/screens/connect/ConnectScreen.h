#pragma once

#include "core/storage/UserInfo.h"
#include "ui/shell/Screen.h"

#include <QPixmap>
#include <QVariant>

class QLabel;
class QPushButton;

namespace corvanet {

class ActivityIndicator;
class CServerlist;
class ConnectControl;
class Ratebox;

// The signed-in user's main screen: the tunnel's state, the connect button,
// the connection time, the rates and the line picker, with the side menu
// behind the app bar's menu button. Everything it shows comes from its
// ConnectControl; the widgets only show state and forward input.
class ConnectScreen : public Screen {
    Q_OBJECT
public:
    ConnectScreen(AppContext &context, Navigator &navigator, const QVariant &extra = {});
    ~ConnectScreen() override;

    void retranslate() override;
    void onShown() override;
    void onGoingAway() override;

    // One part of the connection time: above 9 in full, else with a leading 0.
    static QString timeToString(int value);

    ConnectControl &control() const { return *m_control; }
    CServerlist *picker() const { return m_picker; }
    Ratebox *ratebox() const { return m_ratebox; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void render();
    void showProfile(const UserInfoType &profile);
    void openMenu();
    void reportLog();
    QCoro::Task<> openMore();

    ConnectControl *m_control;
    QPushButton *m_menuButton;
    QLabel *m_company;
    QLabel *m_statePicture;
    QLabel *m_stateText;
    QLabel *m_userName;
    QPushButton *m_button;
    ActivityIndicator *m_spinner;
    QLabel *m_time;
    Ratebox *m_ratebox;
    CServerlist *m_picker;
    QPushButton *m_reportLog;
    QLabel *m_version;
    int m_shownPicture = -1;
    QPixmap m_bgTop;
    QPixmap m_bgBottom;
};

} // namespace corvanet

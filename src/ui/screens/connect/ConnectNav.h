#pragma once

#include "core/storage/UserInfo.h"
#include "ui/shell/ModalLayer.h"

class QLabel;
class QVariantAnimation;

namespace corvanet {

class AppContext;
class Navigator;

namespace connectui {
class ClickFrame;
}

// The connect screen's side menu: the user's header, the items that lead to
// the settings, the password change and the log, and sign-out. It slides in
// from the left over a dimmed page; a tap beside it closes it.
class ConnectNav : public ModalLayer {
    Q_OBJECT
public:
    ConnectNav(AppContext &context, Navigator &navigator);

    // Creates the menu over the navigator and slides it in.
    static ConnectNav *openOn(AppContext &context, Navigator &navigator);
    // The open menu, if any.
    static ConnectNav *current(Navigator &navigator);

    // Who sees what.
    static bool showsUsername(const UserInfoType &profile) { return profile.orgType == QLatin1String("custom"); }
    // Accounts of a messenger channel have no password of ours to change.
    static bool showsChangePassword(const UserInfoType &profile) { return profile.channelType.isEmpty(); }

    void retranslate();
    // The running slide (null when settled); tests finish it.
    QVariantAnimation *slide() const { return m_slide; }

protected:
    void layoutContent() override;

private:
    void showProfile(const UserInfoType &profile);
    void openRoute(const QString &routeName);
    void signOut();

    AppContext &m_context;
    Navigator &m_navigator;
    QWidget *m_panel;
    QLabel *m_name;
    QLabel *m_username;
    QLabel *m_settingsText;
    QLabel *m_changePwdText;
    QLabel *m_logText;
    QLabel *m_signOutText;
    QLabel *m_version;
    connectui::ClickFrame *m_changePwd;
    QVariantAnimation *m_slide = nullptr;
    qreal m_progress = 1.0;
};

} // namespace corvanet

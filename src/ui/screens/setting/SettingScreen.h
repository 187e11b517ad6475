#pragma once

#include "core/settings/ApiHost.h"
#include "ui/shell/Screen.h"

#include <QVariant>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QWidget;

namespace corvanet {

namespace signin_ui {
class FormField;
} // namespace signin_ui

// The advanced settings. Every change is saved at once through
// CustomSet::setVal; there is no save button. The configuration template and
// the API host stay hidden until the title was tapped five times while this
// page is open (a new page starts counting from zero). The API host is saved
// without the blanks around it, and only when the backend client can use it:
// otherwise its field says why, and the setting keeps what it held when the
// page opened.
class SettingScreen : public Screen {
    Q_OBJECT
public:
    static constexpr int kTapsToReveal = 5;

    SettingScreen(AppContext &context, Navigator &navigator, const QVariant &extra = {});

    void retranslate() override;
    void onShown() override;

    int titleTapCount() const { return m_taps; }
    bool hiddenRowsShown() const { return m_taps >= kTapsToReveal; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onTitleTapped();
    void onProxyToggled(bool on);
    void onApiHostEdited(const QString &text);
    void showApiHostProblem();
    void updateRows();

    int m_taps = 0;
    bool m_filling = false;

    QLabel *m_title;
    bool m_titlePressed = false;
    QScrollArea *m_scroll;
    QWidget *m_templateRow;
    QLabel *m_templateLabel;
    QPlainTextEdit *m_templateField;
    signin_ui::FormField *m_apiHostRow;
    QLabel *m_apiHostLabel;
    QLineEdit *m_apiHostField;
    // The stored value when the page opened, kept while the field holds a refused one.
    QString m_apiHostOnOpen;
    ApiHostProblem m_apiHostProblem = ApiHostProblem::none;
    QLabel *m_pingLabel;
    QCheckBox *m_pingCheck;
    QLabel *m_proxyLabel;
    QCheckBox *m_proxyCheck;
    QWidget *m_portRow;
    QLabel *m_portLabel;
    QLineEdit *m_portField;
    QString m_portText;
};

} // namespace corvanet

#pragma once

#include "ui/shell/Screen.h"

#include <QVariant>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QWidget;

namespace corvanet {

// The advanced settings. Every change is saved at once through
// CustomSet::setVal; there is no save button. The configuration template and
// the API host stay hidden until the title was tapped five times while this
// page is open (a new page starts counting from zero).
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
    void updateRows();

    int m_taps = 0;
    bool m_filling = false;

    QLabel *m_title;
    bool m_titlePressed = false;
    QScrollArea *m_scroll;
    QWidget *m_templateRow;
    QLabel *m_templateLabel;
    QPlainTextEdit *m_templateField;
    QWidget *m_apiHostRow;
    QLabel *m_apiHostLabel;
    QLineEdit *m_apiHostField;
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

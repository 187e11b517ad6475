/*
 * Lets the user edit settings that are saved as they change, without a save button. onShown()
 * copies the stored values into the fields while m_filling is set, and the handlers that such
 * filling also triggers check that flag, so loading writes nothing back. Edits go to
 * customSet().setVal() under the key of their field, the API host only after a check. updateRows()
 * decides which rows are visible: the template and API host rows depend on taps on the title, the
 * port row on the proxy check box.
 */
#include "ui/screens/setting/SettingScreen.h"

#include "app/AppContext.h"
#include "core/settings/CustomSet.h"
#include "core/storage/PrefKeys.h"
#include "core/util/UiPort.h"
#include "ui/screens/setting/PageChrome.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QValidator>
#include <QVBoxLayout>

#ifndef CORVANET_DEFAULT_API_HOST
// Has to be a string literal, since retranslate() hands it to QStringLiteral, which works at
// compile time.
#define CORVANET_DEFAULT_API_HOST ""
#endif

namespace corvanet {

using namespace PrefKey;

namespace {

// Lets only the digits 0 to 9 into a field: anything else typed or pasted is
// dropped, the digits of a pasted text stay.
class DigitsOnly final : public QValidator {
public:
    using QValidator::QValidator;
    // Rewrites the input in place and accepts it every time, so a wrong character vanishes instead
    // of blocking the whole paste. The cursor moves back by one for each dropped character before
    // it: "12a4" with the cursor at 4 becomes "124" with the cursor at 3.
    State validate(QString &input, int &pos) const override
    {
        QString kept;
        kept.reserve(input.size());
        int newPos = pos;
        for (int i = 0; i < input.size(); ++i) {
            const QChar c = input.at(i);
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                kept.append(c);
            else if (i < pos)
                --newPos;
        }
        input = kept;
        pos = newPos;
        return Acceptable;
    }
};

// A row of the card: label, then its check box at the right end.
QWidget *checkRow(QWidget *parent, QLabel *label, QCheckBox *box)
{
    auto *row = new QWidget(parent);
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 2, 0, 2);
    l->setSpacing(8);
    l->addWidget(label, 1);
    l->addWidget(box, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

// Builds widgets and connections only: the texts come from retranslate() and the stored values
// from onShown(). The handlers are therefore already connected when the fields are filled.
SettingScreen::SettingScreen(AppContext &ctx, Navigator &navigator, const QVariant &)
    : Screen(ctx, navigator)
{
    const chrome::Page pg = chrome::buildPage(*this, QStringLiteral("setting"));
    m_title = pg.title;
    m_title->installEventFilter(this);
    m_scroll = pg.scroll;
    QWidget *card = pg.card;

    // Configuration template (hidden until the fifth tap). A template is a
    // whole JSON document, so the box takes several lines.
    m_templateRow = new QWidget(card);
    m_templateRow->setObjectName(QStringLiteral("settingTemplateRow"));
    auto *templateLayout = new QVBoxLayout(m_templateRow);
    templateLayout->setContentsMargins(0, 0, 0, 0);
    templateLayout->setSpacing(6);
    m_templateLabel = chrome::rowLabel(m_templateRow);
    m_templateField = new QPlainTextEdit(m_templateRow);
    m_templateField->setObjectName(QStringLiteral("settingTemplateField"));
    m_templateField->setStyleSheet(chrome::boxStyle(QStringLiteral("QPlainTextEdit")) +
                                   QStringLiteral("QPlainTextEdit{padding:4px 6px;}"));
    m_templateField->setFixedHeight(96);
    m_templateField->setTabChangesFocus(true);
    m_templateField->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    templateLayout->addWidget(m_templateLabel);
    templateLayout->addWidget(m_templateField);
    // textChanged fires for setPlainText() as well, hence the check of m_filling; without it,
    // loading a template would save it again.
    connect(m_templateField, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_filling)
            context().customSet().setVal(SPKey_CUSTOMCONFIGTEMP, m_templateField->toPlainText());
    });

    // API host override (hidden until the fifth tap).
    auto *apiHost = new signin_ui::FormField(QStringLiteral("settingApiHostField"), card);
    apiHost->setObjectName(QStringLiteral("settingApiHostRow"));
    m_apiHostRow = apiHost;
    m_apiHostLabel = apiHost->label();
    m_apiHostLabel->setWordWrap(true);
    m_apiHostField = apiHost->edit();
    // textEdited fires for the user's edits but not for setText(), so this handler needs no check
    // of m_filling.
    connect(m_apiHostField, &QLineEdit::textEdited, this, &SettingScreen::onApiHostEdited);

    // Latency display in the line list.
    m_pingLabel = chrome::rowLabel(card);
    m_pingCheck = new chrome::SquareCheckBox(card);
    m_pingCheck->setObjectName(QStringLiteral("settingPingCheck"));
    QWidget *pingRow = checkRow(card, m_pingLabel, m_pingCheck);
    connect(m_pingCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_filling)
            context().customSet().setVal(SPKey_CUSTOMSHOWSERVERLISTPING, on);
    });

    // System-proxy mode and its port.
    m_proxyLabel = chrome::rowLabel(card);
    m_proxyCheck = new chrome::SquareCheckBox(card);
    m_proxyCheck->setObjectName(QStringLiteral("settingProxyCheck"));
    QWidget *proxyRow = checkRow(card, m_proxyLabel, m_proxyCheck);
    connect(m_proxyCheck, &QCheckBox::toggled, this, &SettingScreen::onProxyToggled);

    auto *port = new signin_ui::FormField(QStringLiteral("settingPortField"), card);
    port->setObjectName(QStringLiteral("settingPortRow"));
    m_portRow = port;
    m_portLabel = port->label();
    m_portField = port->edit();
    m_portField->setValidator(new DigitsOnly(m_portField));
    m_portField->setInputMethodHints(Qt::ImhDigitsOnly);
    // m_portText is the text last loaded or saved. With "2080" in the field, a typed "x" is
    // filtered out, the text is "2080" again and the handler returns.
    connect(m_portField, &QLineEdit::textEdited, this, [this](const QString &text) {
        // A keystroke the filter dropped leaves the text as it was: no change, nothing saved.
        if (text == m_portText)
            return;
        m_portText = text;
        context().customSet().setVal(SPKey_CUSTOMPROXYPORT, text);
    });

    QVBoxLayout *rows = pg.cardLayout;
    rows->addWidget(m_templateRow);
    rows->addWidget(m_apiHostRow);
    rows->addWidget(pingRow);
    rows->addWidget(chrome::divider(card));
    rows->addWidget(proxyRow);
    rows->addWidget(m_portRow);

    updateRows();
}

// Presses and releases on the title end here; other events go to the base class. The press only
// marks a start, and the release counts as a tap if the left button comes up inside the label, so
// dragging off the title before letting go cancels it.
bool SettingScreen::eventFilter(QObject *watched, QEvent *event)
{
    // A tap on the title: pressed and released on it.
    if (watched == m_title && event->type() == QEvent::MouseButtonPress) {
        auto *e = static_cast<QMouseEvent *>(event);
        m_titlePressed = e->button() == Qt::LeftButton;
        return true;
    }
    if (watched == m_title && event->type() == QEvent::MouseButtonRelease) {
        auto *e = static_cast<QMouseEvent *>(event);
        if (m_titlePressed && e->button() == Qt::LeftButton && m_title->rect().contains(e->position().toPoint()))
            onTitleTapped();
        m_titlePressed = false;
        return true;
    }
    return Screen::eventFilter(watched, event);
}

void SettingScreen::retranslate()
{
    m_title->setText(tr2(QStringLiteral("设置"), QStringLiteral("Settings")));
    m_templateLabel->setText(tr2(QStringLiteral("配置模版"), QStringLiteral("Config Temp")));
    m_templateField->setPlaceholderText(QStringLiteral("配置后将不再拉取设备配置"));
    m_apiHostLabel->setText(QStringLiteral("API请求域名:配置后需要退出APP重新打开"));
    m_apiHostField->setPlaceholderText(QStringLiteral("默认为") + QStringLiteral(CORVANET_DEFAULT_API_HOST));
    m_pingLabel->setText(QStringLiteral("线路列表可达性展示"));
    m_proxyLabel->setText(QStringLiteral("系统代理模式"));
    m_portLabel->setText(QStringLiteral("代理端口"));
    m_portField->setPlaceholderText(QStringLiteral("默认2080"));
    // The message is text in the current language, so it is made again from the stored problem.
    showApiHostProblem();
}

void SettingScreen::onShown()
{
    // The settings are copied in once; changes made elsewhere while this page
    // is open are not picked up. Filling saves nothing.
    const CustomSet &set = context().customSet();
    // setPlainText() and setChecked() fire the same signals as the user's changes. The flag has to
    // cover them all, or loading would save values and could raise the proxy toast.
    m_filling = true;
    m_templateField->setPlainText(set.configTemp);
    m_apiHostField->setText(set.apiBaseUrl);
    // The value to go back to while the field holds an unusable host.
    m_apiHostOnOpen = set.apiBaseUrl;
    m_apiHostProblem = set.apiBaseUrl.isEmpty() ? ApiHostProblem::none : checkApiHost(set.apiBaseUrl);
    m_pingCheck->setChecked(set.showServerListPing);
    m_proxyCheck->setChecked(set.isProxy);
    m_portField->setText(set.proxyPort);
    // Has to match the loaded port, or the first keystroke the filter drops would pass for a
    // change.
    m_portText = set.proxyPort;
    m_filling = false;
    showApiHostProblem();
    // onProxyToggled() returns early during the filling, so the port row is brought in line here.
    updateRows();
}

void SettingScreen::onApiHostEdited(const QString &text)
{
    // The backend client refuses anything but a host with an optional port
    // and would then fail every request; blanks around a pasted host are the
    // commonest slip. An empty field means the default host.
    const QString host = text.trimmed();
    m_apiHostProblem = host.isEmpty() ? ApiHostProblem::none : checkApiHost(host);
    showApiHostProblem();
    const bool usable = m_apiHostProblem == ApiHostProblem::none;
    // A usable host is saved trimmed, while the field keeps its blanks. With a problem, the value
    // from the opening is saved, not the last usable edit, as typing can pass through shorter
    // hosts that are valid but not meant. If the page opened with api.example.com, an edit that
    // ends in a problem stores api.example.com again.
    context().customSet().setVal(SPKey_CUSTOMAPIBASEURL, usable ? host : m_apiHostOnOpen);
}

// Turns m_apiHostProblem into the message for the field; `none` hands over an empty text. The
// switch has no default, so a new kind of problem needs its own case to give a reason.
void SettingScreen::showApiHostProblem()
{
    QString why;
    switch (m_apiHostProblem) {
    case ApiHostProblem::none:
        break;
    case ApiHostProblem::scheme:
        why = tr2(QStringLiteral("域名无效：只填域名，不要带 http:// 或 https://"),
                  QStringLiteral("Invalid host: enter the host only, without http:// or https://"));
        break;
    case ApiHostProblem::path:
        why = tr2(QStringLiteral("域名无效：域名后不能带路径或“/”"),
                  QStringLiteral("Invalid host: no path or \"/\" after the host"));
        break;
    case ApiHostProblem::blank:
        why = tr2(QStringLiteral("域名无效：不能包含空格"), QStringLiteral("Invalid host: it cannot contain spaces"));
        break;
    case ApiHostProblem::port:
        why = tr2(QStringLiteral("域名无效：端口须为 1 到 65535 之间的数字"),
                  QStringLiteral("Invalid host: the port must be a number from 1 to 65535"));
        break;
    case ApiHostProblem::form:
        why = tr2(QStringLiteral("域名无效：请填写域名或 IP 地址，可带端口，如 api.example.com:8443"),
                  QStringLiteral("Invalid host: enter a host name or IP address with an optional port, e.g. "
                                 "api.example.com:8443"));
        break;
    }
    m_apiHostRow->setError(why);
}

void SettingScreen::onTitleTapped()
{
    ++m_taps;
    updateRows();
}

// The box has already changed when this runs, so updateRows() reads the new state. The toast comes
// only on switching off.
void SettingScreen::onProxyToggled(bool on)
{
    if (m_filling)
        return;
    updateRows();
    if (!on) {
        context().ui().showToast(QStringLiteral("关闭代理模式后，若无法连接，请重启APP（TUN模式需要管理员权限）"),
                                 context().timing.longToast);
    }
    context().customSet().setVal(SPKey_CUSTOMISPROXY, on);
}

// Reads the check box, not the stored setting, so it is right even before the value is saved.
// Hiding a row keeps its text and its stored value: a port typed earlier is still there when the
// proxy is ticked again.
void SettingScreen::updateRows()
{
    m_templateRow->setVisible(hiddenRowsShown());
    m_apiHostRow->setVisible(hiddenRowsShown());
    m_portRow->setVisible(m_proxyCheck->isChecked());
}

} // namespace corvanet

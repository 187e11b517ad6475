#include "ui/screens/setting/SettingScreen.h"

#include "app/AppContext.h"
#include "core/settings/CustomSet.h"
#include "core/storage/PrefKeys.h"
#include "core/util/UiPort.h"
#include "ui/screens/setting/PageChrome.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QValidator>
#include <QVBoxLayout>

#ifndef CORVANET_DEFAULT_API_HOST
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

// A row of the card: label above its text field.
QWidget *fieldRow(QWidget *parent, QLabel *label, QWidget *field)
{
    auto *row = new QWidget(parent);
    auto *l = new QVBoxLayout(row);
    l->setContentsMargins(0, 6, 0, 6);
    l->setSpacing(8);
    l->addWidget(label);
    l->addWidget(field);
    return row;
}

// A row of the card: label, then its check box at the right end.
QWidget *checkRow(QWidget *parent, QLabel *label, QCheckBox *box)
{
    auto *row = new QWidget(parent);
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 4, 0, 4);
    l->setSpacing(8);
    l->addWidget(label, 1);
    l->addWidget(box, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

SettingScreen::SettingScreen(AppContext &ctx, Navigator &navigator, const QVariant &)
    : Screen(ctx, navigator)
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    m_title = new chrome::TapLabel(this);
    m_title->onTap = [this] { onTitleTapped(); };
    chrome::addPageTop(*this, page, QStringLiteral("setting"), m_title);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("settingScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 0, 16, 24);
    QFrame *card = chrome::card(content, QStringLiteral("settingCard"));
    card->setStyleSheet(card->styleSheet() + chrome::fieldStyle());
    auto *rows = static_cast<QVBoxLayout *>(card->layout());
    contentLayout->addWidget(card);
    contentLayout->addStretch();
    m_scroll->setWidget(content);
    page->addWidget(m_scroll, 1);

    // Configuration template (hidden until the fifth tap). A template is a
    // whole JSON document, so the box takes several lines.
    m_templateLabel = chrome::rowLabel(card);
    m_templateField = new QPlainTextEdit(card);
    m_templateField->setObjectName(QStringLiteral("settingTemplateField"));
    m_templateField->setFixedHeight(96);
    m_templateField->setTabChangesFocus(true);
    m_templateField->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_templateRow = fieldRow(card, m_templateLabel, m_templateField);
    m_templateRow->setObjectName(QStringLiteral("settingTemplateRow"));
    connect(m_templateField, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_filling)
            context().customSet().setVal(SPKey_CUSTOMCONFIGTEMP, m_templateField->toPlainText());
    });

    // API host override (hidden until the fifth tap).
    m_apiHostLabel = chrome::rowLabel(card);
    m_apiHostField = new QLineEdit(card);
    m_apiHostField->setObjectName(QStringLiteral("settingApiHostField"));
    m_apiHostField->setFixedHeight(42);
    m_apiHostRow = fieldRow(card, m_apiHostLabel, m_apiHostField);
    m_apiHostRow->setObjectName(QStringLiteral("settingApiHostRow"));
    connect(m_apiHostField, &QLineEdit::textEdited, this,
            [this](const QString &text) { context().customSet().setVal(SPKey_CUSTOMAPIBASEURL, text); });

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

    m_portLabel = chrome::rowLabel(card);
    m_portField = new QLineEdit(card);
    m_portField->setObjectName(QStringLiteral("settingPortField"));
    m_portField->setFixedHeight(42);
    m_portField->setValidator(new DigitsOnly(m_portField));
    m_portField->setInputMethodHints(Qt::ImhDigitsOnly);
    m_portRow = fieldRow(card, m_portLabel, m_portField);
    m_portRow->setObjectName(QStringLiteral("settingPortRow"));
    connect(m_portField, &QLineEdit::textEdited, this, [this](const QString &text) {
        // A keystroke the filter dropped leaves the text as it was: no change, nothing saved.
        if (text == m_portText)
            return;
        m_portText = text;
        context().customSet().setVal(SPKey_CUSTOMPROXYPORT, text);
    });

    rows->addWidget(m_templateRow);
    rows->addWidget(m_apiHostRow);
    rows->addWidget(pingRow);
    rows->addWidget(chrome::divider(card));
    rows->addWidget(proxyRow);
    rows->addWidget(m_portRow);

    updateRows();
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
}

void SettingScreen::onShown()
{
    // The settings are copied in once; changes made elsewhere while this page
    // is open are not picked up. Filling saves nothing.
    const CustomSet &set = context().customSet();
    m_filling = true;
    m_templateField->setPlainText(set.configTemp);
    m_apiHostField->setText(set.apiBaseUrl);
    m_pingCheck->setChecked(set.showServerListPing);
    m_proxyCheck->setChecked(set.isProxy);
    m_portField->setText(set.proxyPort);
    m_portText = set.proxyPort;
    m_filling = false;
    updateRows();
}

void SettingScreen::onTitleTapped()
{
    ++m_taps;
    updateRows();
}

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

void SettingScreen::updateRows()
{
    m_templateRow->setVisible(hiddenRowsShown());
    m_apiHostRow->setVisible(hiddenRowsShown());
    m_portRow->setVisible(m_proxyCheck->isChecked());
}

} // namespace corvanet

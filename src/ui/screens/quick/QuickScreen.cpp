/*
 * Builds the quick login screen and connects its widgets to QuickLoginFlow and SendCodeCooldown.
 * selectMethod() stores the current tab and shows or hides the matching parts, and retranslate()
 * then writes the texts and validation messages from m_method and the two missing flags, so a
 * change to that state has to be followed by a retranslate(). login() checks the fields and starts
 * runLogin(), which waits for the pre-login and pushes the next screen if this one is still there.
 * The QR buttons skip the pre-login and go straight to the tenant code screen.
 */
#include "ui/screens/quick/QuickScreen.h"

#include "app/AppContext.h"
#include "core/api/Api.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "core/signin/SendCodeCooldown.h"
#include "core/storage/PreferenceStore.h"
#include "platform/UrlLauncher.h"
#include "ui/screens/quick/SignInUi.h"
#include "ui/shell/MyLayoutBuilder.h"
#include "ui/shell/Navigator.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace corvanet {

using namespace signin_ui;

namespace {

// One messenger button of the QR tab: the type is passed on as the channel and ends the button's
// object name, zh and en are its two captions, and icon is a resource path.
struct QrChannel {
    QString type;
    QString zh;
    QString en;
    QString icon;
};

const QList<QrChannel> &qrChannels()
{
    // The order counts: the buttons are created in this order and retranslate() pairs button i
    // with entry i again. channelTypes() reports the same order.
    static const QList<QrChannel> list = {
        {QStringLiteral("WX_PROVIDER"), QStringLiteral("企业微信登录"), QStringLiteral("WeChat Business Login"),
         QStringLiteral(":/assets/icon/qywx.png")},
        {QStringLiteral("DINGTALK"), QStringLiteral("钉钉登录"), QStringLiteral("DingTalk Login"),
         QStringLiteral(":/assets/icon/dingtalk.png")},
        {QStringLiteral("FEISHU"), QStringLiteral("飞书登录"), QStringLiteral("Feishu Login"),
         QStringLiteral(":/assets/icon/feishu.png")},
    };
    return list;
}

// The fields of both forms: no autocorrection or completion, the Chinese filter.
void prepareField(QLineEdit *edit)
{
    // The validator removes the characters by rewriting the input, and it is a child of the edit,
    // so it is deleted with it.
    edit->setValidator(new NoChineseValidator(edit));
    edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
}

} // namespace

// ---- MethodTab -----------------------------------------------------------------

MethodTab::MethodTab(TabDirection direction, QWidget *parent) : QAbstractButton(parent), m_direction(direction)
{
    setCheckable(true);
    // Exclusivity works among buttons with the same parent, so the tabs must all be children of
    // the card: checking one then unchecks the others, and a click on the checked one leaves it
    // checked.
    setAutoExclusive(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setMinimumHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize MethodTab::sizeHint() const
{
    return {100, 44};
}

void MethodTab::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel outline on pixel centres, so it is drawn sharp and
    // is not cut off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = 10;
    const bool roundLeft = m_direction == TabDirection::left;
    const bool roundRight = m_direction == TabDirection::right;
    QPainterPath path;
    // The outline runs clockwise from the top left. A square corner uses an inset of 0, a round
    // one an inset of the radius: a left tab starts at left + 10, a middle tab exactly at left.
    path.moveTo(r.left() + (roundLeft ? radius : 0), r.top());
    path.lineTo(r.right() - (roundRight ? radius : 0), r.top());
    // Qt measures arc angles counter-clockwise from three o'clock, so 90 with a sweep of -90 goes
    // from the top of the circle to its right side, which keeps the path clockwise. The other
    // corners start at 0, 270 and 180 in the same way.
    if (roundRight)
        path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
    path.lineTo(r.right(), r.bottom() - (roundRight ? radius : 0));
    if (roundRight)
        path.arcTo(QRectF(r.right() - 2 * radius, r.bottom() - 2 * radius, 2 * radius, 2 * radius), 0, -90);
    path.lineTo(r.left() + (roundLeft ? radius : 0), r.bottom());
    if (roundLeft)
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * radius, 2 * radius, 2 * radius), 270, -90);
    path.lineTo(r.left(), r.top() + (roundLeft ? radius : 0));
    if (roundLeft)
        path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
    path.closeSubpath();

    const bool selected = isChecked();
    p.setPen(QPen(selected ? kNavy : kBorder, 1));
    // The pressed grey shows only on an unselected tab; a selected one stays navy while it is held
    // down.
    p.setBrush(selected ? kNavy : (isDown() ? QColor(0xF2, 0xF3, 0xF5) : QColor(Qt::white)));
    p.drawPath(path);

    // The largest size at which the text fits in two lines.
    const QRect box = rect().adjusted(6, 3, -6, -3);
    QFont f = font();
    // Set before measuring, because the heavier text of a selected tab is wider and may need a
    // smaller size.
    f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    // At the minimum height of 44 the box is 38 high, after 3 is taken off at the top and bottom.
    // If no size fits, the font keeps the last one tried, 10.
    for (int px = 13; px >= 10; --px) {
        f.setPixelSize(px);
        const QRect needed = QFontMetrics(f).boundingRect(box, Qt::AlignCenter | Qt::TextWordWrap, text());
        if (needed.height() <= box.height() && needed.width() <= box.width())
            break;
    }
    p.setFont(f);
    p.setPen(selected ? QColor(Qt::white) : kText);
    p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text());
}

// ---- QuickScreen -----------------------------------------------------------------

const QStringList &QuickScreen::channelTypes()
{
    // Built once from the button list on the first call, so the two cannot differ.
    static const QStringList types = [] {
        QStringList out;
        for (const QrChannel &c : qrChannels())
            out << c.type;
        return out;
    }();
    return types;
}

QuickScreen::QuickScreen(AppContext &context, Navigator &navigator, const QVariant &)
    : Screen(context, navigator), m_flow(context.api(), context.organizeList(), context.ui()),
      m_cooldown(new SendCodeCooldown(context.prefs(), context.clock(), context.timing, this)), m_loading(navigator)
{
    setObjectName(QStringLiteral("quickScreen"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kPage);
    setPalette(pal);

    m_column = new BandColumn(QStringLiteral("quick"));
    connect(m_column->backButton(), &QToolButton::clicked, this,
            [this] { detach(this->navigator().maybePop(), this->context().logger()); });
    QVBoxLayout *card = m_column->cardLayout();

    // Tab row.
    auto *tabRow = new QHBoxLayout;
    tabRow->setSpacing(0);
    // The order must match the numeric values of LoginMethod, because selectMethod() uses
    // int(method) as an index into m_tabs. retranslate() relies on the same positions for the
    // captions.
    const QList<std::pair<LoginMethod, TabDirection>> tabs = {
        {LoginMethod::pwd, TabDirection::left},
        {LoginMethod::code, TabDirection::middle},
        {LoginMethod::qr, TabDirection::right},
    };
    const QStringList tabNames = {QStringLiteral("quickTabPwd"), QStringLiteral("quickTabCode"),
                                  QStringLiteral("quickTabQr")};
    for (int i = 0; i < tabs.size(); ++i) {
        auto *tab = new MethodTab(tabs[i].second, m_column->card());
        tab->setObjectName(tabNames[i]);
        const LoginMethod method = tabs[i].first;
        // The clicked signal does not fire for setChecked(), so selectMethod() can check the tab
        // itself without being called again.
        connect(tab, &QAbstractButton::clicked, this, [this, method] { selectMethod(method); });
        tabRow->addWidget(tab, 1);
        m_tabs << tab;
    }
    m_tabs[0]->setChecked(true);
    card->addLayout(tabRow);
    card->addSpacing(6);

    // Password and verification-code forms (the account field is shared).
    m_formArea = new QWidget(m_column->card());
    auto *form = new QVBoxLayout(m_formArea);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(14);
    m_accountField = new FormField(QStringLiteral("quickAccount"), m_formArea);
    m_passwordField = new FormField(QStringLiteral("quickPassword"), m_formArea);
    m_codeField = new FormField(QStringLiteral("quickCode"), m_formArea);
    for (FormField *f : {m_accountField, m_passwordField, m_codeField}) {
        prepareField(f->edit());
        // QLineEdit holds back returnPressed while its validator rejects the text.
        // NoChineseValidator accepts whatever remains after its removal, so Enter reaches login()
        // even with an empty field, which then shows its message.
        connect(f->edit(), &QLineEdit::returnPressed, this, &QuickScreen::login);
        form->addWidget(f);
    }
    // Added to the hints from prepareField(), which a plain set would replace. It is a hint to
    // input methods only and does not stop letters from a hardware keyboard.
    m_codeField->edit()->setInputMethodHints(m_codeField->edit()->inputMethodHints() | Qt::ImhDigitsOnly);
    // textChanged also fires for setText(), so the account prefilled in onShown() reaches
    // m_account as well. The handler uses m_sendCode, so the field's text must not be set before
    // that button is created below.
    connect(m_accountField->edit(), &QLineEdit::textChanged, this, [this](const QString &text) {
        m_account = text;
        updateSendButton();
    });

    m_eye = new QToolButton;
    m_eye->setObjectName(QStringLiteral("quickPasswordEye"));
    m_eye->setCursor(Qt::PointingHandCursor);
    m_eye->setFocusPolicy(Qt::NoFocus);
    m_eye->setIconSize(QSize(20, 20));
    m_eye->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"));
    connect(m_eye, &QToolButton::clicked, this, [this] {
        m_passwordVisible = !m_passwordVisible;
        updatePasswordEcho();
    });
    m_passwordField->addTrailing(m_eye);
    // Gives the eye its first icon and hides the password from the start, as m_passwordVisible
    // begins as false.
    updatePasswordEcho();

    auto *divider = new QFrame;
    divider->setFixedSize(1, 20);
    divider->setStyleSheet(QStringLiteral("background:#DCDFE6;"));
    m_codeField->addTrailing(divider);
    m_sendCode = new QPushButton;
    m_sendCode->setObjectName(QStringLiteral("quickSendCode"));
    m_sendCode->setCursor(Qt::PointingHandCursor);
    m_sendCode->setFocusPolicy(Qt::NoFocus);
    m_sendCode->setMinimumWidth(84);
    m_sendCode->setStyleSheet(QStringLiteral(
        "QPushButton{border:none;background:transparent;color:#16213E;font-size:14px;font-weight:600;padding:0 2px;}"
        "QPushButton:pressed{color:#0E1629;}"
        "QPushButton:disabled{color:#A7AEBD;}"));
    connect(m_sendCode, &QPushButton::clicked, this, &QuickScreen::sendCode);
    m_codeField->addTrailing(m_sendCode);
    // The caption and enabled state depend on the cooldown as well as on the account, so both
    // sources refresh the button.
    connect(m_cooldown, &SendCodeCooldown::changed, this, &QuickScreen::updateSendButton);

    form->addSpacing(6);
    m_login = new QPushButton(m_formArea);
    m_login->setObjectName(QStringLiteral("quickLogin"));
    m_login->setFixedHeight(46);
    m_login->setCursor(Qt::PointingHandCursor);
    m_login->setStyleSheet(primaryButtonStyle());
    connect(m_login, &QPushButton::clicked, this, &QuickScreen::login);
    form->addWidget(m_login);
    card->addWidget(m_formArea);

    // QR tab.
    m_qrArea = new QWidget(m_column->card());
    auto *qr = new QVBoxLayout(m_qrArea);
    qr->setContentsMargins(0, 0, 0, 0);
    qr->setSpacing(12);
    m_qrTip = new TipLine(m_qrArea);
    qr->addWidget(m_qrTip);
    for (const QrChannel &c : qrChannels()) {
        auto *b = new QPushButton(m_qrArea);
        b->setObjectName(QStringLiteral("quickQr_") + c.type);
        b->setIcon(QIcon(c.icon));
        b->setIconSize(QSize(28, 28));
        b->setFixedHeight(54);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral(
            "QPushButton{background:white;border:1px solid #DCDFE6;border-radius:10px;color:#1F2329;font-size:15px;"
            "text-align:left;padding-left:18px;}"
            "QPushButton:hover{border-color:#16213E;}"
            "QPushButton:pressed{background:#F2F3F5;}"));
        // A copy of the type is captured, so the click handler does not depend on the loop's
        // reference.
        const QString type = c.type;
        connect(b, &QPushButton::clicked, this, [this, type] { openQr(type); });
        qr->addWidget(b);
        m_qrButtons << b;
    }
    card->addWidget(m_qrArea);
    m_qrArea->hide();

    // Agreement, privacy link and version.
    card->addSpacing(2);
    m_agree = new QLabel(m_column->card());
    m_agree->setObjectName(QStringLiteral("quickAgree"));
    m_agree->setAlignment(Qt::AlignCenter);
    m_agree->setStyleSheet(QStringLiteral("color:#86909C;font-size:12px;"));
    // The agreement, its link and the version sit close together.
    auto *legal = new QVBoxLayout;
    legal->setSpacing(6);
    legal->addWidget(m_agree);
    m_privacy = new ClickableLabel(m_column->card());
    m_privacy->setObjectName(QStringLiteral("quickPrivacy"));
    m_privacy->setAlignment(Qt::AlignCenter);
    m_privacy->setWordWrap(true);
    m_privacy->setCursor(Qt::PointingHandCursor);
    m_privacy->setStyleSheet(QStringLiteral("color:#1C8BF1;font-size:12px;"));
    m_privacy->onClick = [this](QMouseEvent *) { openPrivacy(); };
    legal->addWidget(m_privacy);
    m_version = new QLabel(Api::clientVersion(), m_column->card());
    m_version->setObjectName(QStringLiteral("quickVersion"));
    m_version->setAlignment(Qt::AlignCenter);
    m_version->setStyleSheet(QStringLiteral("color:#B5BBC6;font-size:11px;"));
    legal->addWidget(m_version);
    card->addLayout(legal);

    // The body (header band and card) is what the entry screen's start
    // button grows into while this screen is revealed.
    auto *body = new MyLayoutBuilder(m_column);
    body->setObjectName(QStringLiteral("quickBody"));
    Navigator::setSharedElementTag(body, QStringLiteral("expand-button"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(body);

    // Must stay last: it shows and hides the areas and calls retranslate(), which writes to nearly
    // every widget created above. In a constructor the virtual call runs this class's own
    // retranslate(), not that of a derived class.
    selectMethod(LoginMethod::pwd);
}

QuickScreen::~QuickScreen() = default;

// Also called by selectMethod() and login(), not only on a language change. It may run at any time
// after construction, since it only reads the screen's state and leaves typed text alone.
void QuickScreen::retranslate()
{
    m_column->title()->setText(tr2(QStringLiteral("登录方式"), QStringLiteral("Login method")));
    m_tabs[0]->setText(tr2(QStringLiteral("密码登录"), QStringLiteral("Password login")));
    m_tabs[1]->setText(tr2(QStringLiteral("验证码登录"), QStringLiteral("Verification code login")));
    m_tabs[2]->setText(tr2(QStringLiteral("扫码登录"), QStringLiteral("Scan the QR code to log in")));
    const QString accountHint = tr2(QStringLiteral("请填写账号"), QStringLiteral("Please fill in your account number"));
    // The account field is shared by two tabs, so its label follows the method: phone or email for
    // a code, plain account otherwise. The hint is the same for both.
    if (m_method == LoginMethod::code)
        m_accountField->setTexts(tr2(QStringLiteral("手机号/邮箱"), QStringLiteral("Phone/Email")), accountHint);
    else
        m_accountField->setTexts(tr2(QStringLiteral("账号"), QStringLiteral("Account")), accountHint);
    m_passwordField->setTexts(tr2(QStringLiteral("密码"), QStringLiteral("Password")),
                              tr2(QStringLiteral("请输入密码"), QStringLiteral("Please input Password")));
    m_codeField->setTexts(tr2(QStringLiteral("验证码"), QStringLiteral("Verification Code")),
                          tr2(QStringLiteral("请填写验证码"), QStringLiteral("Please fill in the verification code")));
    m_login->setText(tr2(QStringLiteral("登录"), QStringLiteral("Log in")));
    m_qrTip->setText(tr2(QStringLiteral("仅适用于完成授权对接的企业用户"),
                         QStringLiteral("Only applicable to enterprise users who have completed authorization docking")));
    // The leading spaces keep the caption away from the icon.
    for (int i = 0; i < m_qrButtons.size(); ++i)
        m_qrButtons[i]->setText(QStringLiteral("   ") + tr2(qrChannels()[i].zh, qrChannels()[i].en));
    m_agree->setText(tr2(QStringLiteral("登录即代表同意"), QStringLiteral("By logging in you agree")));
    m_privacy->setText(QStringLiteral("《")
                       + tr2(QStringLiteral("隐私政策与权限详情说明"),
                             QStringLiteral("Privacy Policy And Permission Details Statement"))
                       + QStringLiteral("》"));
    // Validation messages already showing follow the language too.
    m_accountField->setError(m_accountMissing ? accountHint : QString());
    // The message is taken from the placeholder, so setTexts() has to come first or the message
    // would stay in the old language. m_secretMissing serves both secret fields, and the test on
    // the method keeps the message on the visible one. An empty code on the code tab in English,
    // for instance, shows "Please fill in the verification code" there and clears the password's
    // line.
    m_passwordField->setError(m_method == LoginMethod::pwd && m_secretMissing ? m_passwordField->edit()->placeholderText()
                                                                              : QString());
    m_codeField->setError(m_method == LoginMethod::code && m_secretMissing ? m_codeField->edit()->placeholderText()
                                                                           : QString());
    updateSendButton();
}

void QuickScreen::onShown()
{
    m_cooldown->restore();
    // An empty account still counts as a value and clears the field; only nullopt keeps the text
    // that is there.
    if (const auto account = QuickLoginFlow::prefillAccount(context().prefs()))
        m_accountField->edit()->setText(*account);
}

void QuickScreen::onGoingAway()
{
    // A pre-login that is still waiting is not cancelled here; runLogin() drops its outcome when
    // it finds the screen going away.
    m_cooldown->stop();
    m_loading.hide();
}

void QuickScreen::selectMethod(LoginMethod method)
{
    // Stored first, because retranslate() at the end reads it to choose the account label and the
    // messages.
    m_method = method;
    m_tabs[int(method)]->setChecked(true);
    const bool qr = method == LoginMethod::qr;
    // On the QR tab the whole form is hidden, fields and login button together; the two lines
    // below choose the secret field for the other tabs.
    m_formArea->setVisible(!qr);
    m_qrArea->setVisible(qr);
    m_passwordField->setVisible(method == LoginMethod::pwd);
    m_codeField->setVisible(method == LoginMethod::code);
    // A new tab starts without validation messages; typed text stays.
    m_accountMissing = false;
    m_secretMissing = false;
    // Turns the cleared flags into hidden message lines and gives the account field the label of
    // the new tab.
    retranslate();
}

void QuickScreen::login()
{
    // The QR tab has no fields to check, so a call from outside does nothing there.
    if (m_method == LoginMethod::qr)
        return;
    // Only focus inside this screen is cleared; a focused widget elsewhere keeps it.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();

    // The messages equal the hints of their fields.
    FormField *secretField = m_method == LoginMethod::pwd ? m_passwordField : m_codeField;
    // Trimming serves the test only: three spaces count as missing, but " bob " passes and is sent
    // with its spaces, as is the secret.
    m_accountMissing = m_account.trimmed().isEmpty();
    m_secretMissing = secretField->edit()->text().trimmed().isEmpty();
    // Runs before the return so that new messages appear, and on a complete form it removes those
    // of an earlier attempt.
    retranslate();
    if (m_accountMissing || m_secretMissing)
        return;
    // The method and texts are passed by value, so a tab change or further typing during the wait
    // does not alter this login.
    detach(runLogin(m_method, m_account, secretField->edit()->text()), context().logger());
}

QCoro::Task<> QuickScreen::runLogin(LoginMethod method, QString account, QString secret)
{
    // Taken before the wait, since the screen may be destroyed meanwhile. After it, members are
    // reached only through self, and only once the check below has passed.
    QPointer<QuickScreen> self(this);
    const QuickLoginFlow::Outcome out = co_await m_flow.preLogin(method, account, secret, loadingHooks());
    // The null test must come first, as isGoingAway() needs a living screen. In either case the
    // outcome is dropped and nothing is pushed over the screen the user has moved to.
    if (!self || self->isGoingAway())
        co_return;
    switch (out.next) {
    case QuickLoginFlow::Outcome::Next::selectOrg:
        detach(self->navigator().push(QStringLiteral("SelectOrgScreen"), QVariant::fromValue(out.selectOrg)),
               self->context().logger());
        break;
    case QuickLoginFlow::Outcome::Next::tenantCode:
        detach(self->navigator().push(QStringLiteral("TenantCodeScreen"), QVariant::fromValue(out.tenantCode)),
               self->context().logger());
        break;
    // preLogin() has already shown the refusal text if there was one, so the form simply stays for
    // another try.
    case QuickLoginFlow::Outcome::Next::stay:
        break;
    }
}

void QuickScreen::sendCode()
{
    // Asks the same question that enables the button, but at the moment of sending and for the
    // current account.
    if (!m_cooldown->canSend(m_account))
        return;
    detach(m_cooldown->send(context().api(), context().ui(), m_account, QuickLoginFlow::sendPurpose(m_account)),
           context().logger());
}

void QuickScreen::openQr(const QString &channelType)
{
    // Only the method and the channel are filled in, for example qr with "FEISHU"; no account or
    // key is passed, because no pre-login took place.
    detach(navigator().push(QStringLiteral("TenantCodeScreen"), QVariant::fromValue(QuickLoginFlow::qrParams(channelType))),
           context().logger());
}

void QuickScreen::openPrivacy()
{
    // The launcher may be null, and then a click on the link does nothing. The page's language is
    // chosen at the click, so it follows the current setting.
    if (UrlLauncher *launcher = context().platform().urlLauncher.get())
        launcher->launch(QuickLoginFlow::privacyUrl(QuickLoginFlow::privacyHost(), isChinese()));
}

void QuickScreen::updateSendButton()
{
    // Has to run after a change of account, cooldown or language; the text handler, the changed
    // signal and retranslate() see to that.
    m_sendCode->setText(m_cooldown->buttonText(isChinese()));
    m_sendCode->setEnabled(m_cooldown->canSend(m_account));
}

void QuickScreen::updatePasswordEcho()
{
    // The echo mode and the icon change together: an open eye means the password is readable. The
    // typed text is not affected.
    m_passwordField->edit()->setEchoMode(m_passwordVisible ? QLineEdit::Normal : QLineEdit::Password);
    m_eye->setIcon(glyphIcon(m_passwordVisible ? Glyph::eyeOpen : Glyph::eyeClosed, kSecondary, 20));
}

LoadingHooks QuickScreen::loadingHooks()
{
    // Through these hooks preLogin() shows the indicator before the request and hides it after the
    // reply, without knowing the screen's widgets.
    return LoadingHooks::of(this, m_loading);
}

} // namespace corvanet

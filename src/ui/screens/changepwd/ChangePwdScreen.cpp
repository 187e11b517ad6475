/*
 * Builds the change-password page and keeps it in step with its flow object. Clicks, Enter and
 * profile changes go into the flow; its changed() signal leads to refresh(), which sets
 * visibility, button states and the spinner, and its validated() signal fills the lines under the
 * fields. Both methods share one form whose rows are shown or hidden, so typed text survives a
 * change of method. Error messages are kept as language pairs in their rows, which lets a language
 * switch redraw them without validating again.
 */
#include "ui/screens/changepwd/ChangePwdScreen.h"

#include "app/AppContext.h"
#include "core/logging/Detach.h"
#include "core/signin/SendCodeCooldown.h"
#include "core/storage/Config.h"
#include "core/storage/PreferenceStore.h"
#include "core/storage/UserInfo.h"
#include "core/util/Patterns.h"
#include "ui/screens/setting/PageChrome.h"
#include "ui/shell/ActivityIndicator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

namespace corvanet {

namespace {

// A full-width text button of the method choice: wrapped text and a chevron.
class ChoiceButton final : public QAbstractButton {
public:
    explicit ChoiceButton(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setPixelSize(15);
        f.setWeight(QFont::Medium);
        setFont(f);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The height follows from the width: the layout is to ask heightForWidth() how much room
        // the wrapped text needs.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        // For a width of 300 the text is wrapped at 300 - 28 = 272 pixels. A text 18 pixels tall
        // would need 18 + 28 = 46 and gets the minimum of 54; one of 36 gets 64. The 1000 only
        // leaves ample height for measuring, and 40 keeps the wrap width positive in a very narrow
        // button.
        const QRect r = fontMetrics().boundingRect(QRect(0, 0, qMax(40, w - kChevronSpace), 1000),
                                                   Qt::TextWordWrap, text());
        return qMax(54, r.height() + 2 * kPadV);
    }
    QSize sizeHint() const override { return {300, heightForWidth(300)}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown())
            p.fillRect(rect(), QColor(0xF2, 0xF3, 0xF5));
        p.setPen(isEnabled() ? chrome::kNavy : chrome::kSecondary);
        // The same text width as in heightForWidth(), so the lines break where they were measured.
        // A different width here could need more lines than the height allows for.
        p.drawText(QRect(0, 0, width() - kChevronSpace, height()), Qt::AlignVCenter | Qt::TextWordWrap, text());
        QPen pen(chrome::kSecondary, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        // In a button 300 wide the chevron's centre is at x = 290, its tip at 292 and its open
        // ends at 286, all inside the 28 pixels that the text leaves free.
        const QPointF c(width() - 10, height() / 2.0);
        p.drawPolyline(QList<QPointF>{c + QPointF(-4, -6), c + QPointF(2, 0), c + QPointF(-4, 6)});
    }

private:
    static constexpr int kChevronSpace = 28;
    static constexpr int kPadV = 14;
};

} // namespace

// The flow is a child of the screen and is deleted with it. m_flow must stay declared before
// m_shownMode, whose initialiser already asks the flow for its mode. Starting with the same mode
// means the first refresh() sees no change of form.
ChangePwdScreen::ChangePwdScreen(AppContext &ctx, Navigator &navigator, const QVariant &)
    : Screen(ctx, navigator),
      m_flow(new ChangePwdFlow(ctx.api(), ctx.config(), ctx.prefs(), ctx.clock(), ctx.timing, ctx.ui(),
                               ctx.userInfo().value().username, this)),
      m_shownMode(m_flow->mode())
{
    const chrome::Page pg = chrome::buildPage(*this, QStringLiteral("changePwd"));
    m_title = pg.title;
    QFrame *card = pg.card;
    QVBoxLayout *cardLayout = pg.cardLayout;
    cardLayout->setSpacing(0);

    // Mode "": the choice of method.
    m_choice = new QWidget(card);
    m_choice->setObjectName(QStringLiteral("changePwdModeSwitch"));
    auto *choiceLayout = new QVBoxLayout(m_choice);
    choiceLayout->setContentsMargins(0, 0, 0, 0);
    choiceLayout->setSpacing(0);
    m_usePwd = new ChoiceButton(m_choice);
    m_usePwd->setObjectName(QStringLiteral("changePwdUsePwd"));
    m_useCode = new ChoiceButton(m_choice);
    m_useCode->setObjectName(QStringLiteral("changePwdUseCode"));
    choiceLayout->addWidget(m_usePwd);
    choiceLayout->addWidget(chrome::divider(m_choice));
    choiceLayout->addWidget(m_useCode);
    connect(m_usePwd, &QAbstractButton::clicked, this, [this] { m_flow->choose(ChangePwdFlow::Mode::pwd); });
    connect(m_useCode, &QAbstractButton::clicked, this, [this] { m_flow->choose(ChangePwdFlow::Mode::code); });

    // Modes "pwd" and "code": one form whose rows follow the mode, so the
    // fields keep their texts when the mode changes.
    m_form = new QWidget(card);
    m_form->setObjectName(QStringLiteral("changePwdForm"));
    auto *formLayout = new QVBoxLayout(m_form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(14);

    m_receiverBox = new QWidget(m_form);
    auto *receiverLayout = new QVBoxLayout(m_receiverBox);
    receiverLayout->setContentsMargins(0, 4, 0, 6);
    receiverLayout->setSpacing(12);
    m_receiver = new QLabel(m_receiverBox);
    m_receiver->setObjectName(QStringLiteral("changePwdReceiver"));
    m_receiver->setStyleSheet(
        QStringLiteral("color:%1;font-size:15px;background:transparent;").arg(chrome::cssColor(chrome::kSecondary)));
    receiverLayout->addWidget(m_receiver);
    receiverLayout->addWidget(chrome::divider(m_receiverBox));

    m_code = makeRow(m_form, QStringLiteral("changePwdCode"), false);
    m_code.edit->setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhNoPredictiveText);
    // The send-code button sits at the end of the code field.
    m_sendCode = new QPushButton;
    m_sendCode->setObjectName(QStringLiteral("changePwdSendCode"));
    m_sendCode->setCursor(Qt::PointingHandCursor);
    // Without focus on click, the cursor stays in the field the user was typing in while the code
    // is requested.
    m_sendCode->setFocusPolicy(Qt::NoFocus);
    m_sendCode->setStyleSheet(QStringLiteral(
        "QPushButton{border:none;background:transparent;color:#16213E;font-size:14px;font-weight:600;padding:0 2px;}"
        "QPushButton:pressed{color:#0E1629;}"
        "QPushButton:disabled{color:#A7AEBD;}"));
    static_cast<signin_ui::FormField *>(m_code.row)->addTrailing(m_sendCode);
    // A clicked() slot cannot await the task, so it is detached with the logger; the result is not
    // used here.
    connect(m_sendCode, &QPushButton::clicked, this,
            [this] { detach(m_flow->sendCode(), context().logger()); });

    m_old = makeRow(m_form, QStringLiteral("changePwdOld"), true);
    m_new = makeRow(m_form, QStringLiteral("changePwdNew"), true);
    m_repeat = makeRow(m_form, QStringLiteral("changePwdRepeat"), true);

    m_submit = new QPushButton(m_form);
    m_submit->setObjectName(QStringLiteral("changePwdSubmit"));
    m_submit->setCursor(Qt::PointingHandCursor);
    m_submit->setFixedHeight(46);
    m_submit->setStyleSheet(signin_ui::primaryButtonStyle());
    // The spinner is a child of the button and centred by a layout inside it, so it takes the
    // place of the text, which refresh() empties while a change runs.
    m_spinner = new ActivityIndicator(10, m_submit);
    m_spinner->setObjectName(QStringLiteral("changePwdSpinner"));
    m_spinner->setColor(Qt::white);
    m_spinner->hide();
    auto *inButton = new QHBoxLayout(m_submit);
    inButton->setContentsMargins(0, 0, 0, 0);
    inButton->addWidget(m_spinner, 0, Qt::AlignCenter);
    connect(m_submit, &QPushButton::clicked, this, &ChangePwdScreen::submit);

    formLayout->addWidget(m_receiverBox);
    formLayout->addWidget(m_code.row);
    formLayout->addWidget(m_old.row);
    formLayout->addWidget(m_new.row);
    formLayout->addWidget(m_repeat.row);
    formLayout->addSpacing(6);
    formLayout->addWidget(m_submit);

    cardLayout->addWidget(m_choice);
    cardLayout->addWidget(m_form);

    // Connected only now because refresh() and applyErrors() touch widgets created above.
    connect(m_flow, &ChangePwdFlow::changed, this, &ChangePwdScreen::refresh);
    connect(m_flow, &ChangePwdFlow::validated, this, &ChangePwdScreen::applyErrors);
    // The account name was read once for the flow's constructor; later profile changes arrive here
    // and alter the receiver and purpose, but not the mode.
    connect(&ctx.userInfo(), &UserInfo::changed, this,
            [this](const UserInfoType &profile) { m_flow->setUsername(profile.username); });
    // The flow's initial mode was set without a signal reaching this page, so the first state is
    // applied by hand.
    refresh();
}

// The row gets its own object name with the suffix "Row", while the plain name is handed to the
// field's constructor. All four rows share the validator and the Enter handling; only password
// rows hide their text and tell input methods not to predict or remember it.
ChangePwdScreen::FieldRow ChangePwdScreen::makeRow(QWidget *parent, const QString &objectName, bool password)
{
    auto *field = new signin_ui::FormField(objectName, parent);
    field->setObjectName(objectName + QStringLiteral("Row"));
    FieldRow r;
    r.row = field;
    r.label = field->label();
    r.edit = field->edit();
    r.error = field->errorLine();
    r.edit->setValidator(new signin_ui::NoChineseValidator(r.edit));
    if (password) {
        r.edit->setEchoMode(QLineEdit::Password);
        r.edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    }
    // Enter does not pass through the submit button, so disabling that button does not stop it;
    // the check at the start of ChangePwdFlow::change() does.
    connect(r.edit, &QLineEdit::returnPressed, this, &ChangePwdScreen::submit);
    return r;
}

void ChangePwdScreen::retranslate()
{
    m_title->setText(tr2(QStringLiteral("修改密码"), QStringLiteral("Change password")));
    m_usePwd->setText(tr2(QStringLiteral("原密码修改"), QStringLiteral("Use the original password to change the password")));
    m_useCode->setText(tr2(QStringLiteral("验证码修改"), QStringLiteral("Use verification code to modify password")));
    // A text in the other language may wrap to a different number of lines, so the layout has to
    // ask for the height again.
    m_usePwd->updateGeometry();
    m_useCode->updateGeometry();

    const QString inputPassword = tr2(QStringLiteral("请输入密码"), QStringLiteral("Please input Password"));
    m_code.label->setText(tr2(QStringLiteral("验证码"), QStringLiteral("Verification Code")));
    m_code.edit->setPlaceholderText(
        tr2(QStringLiteral("请填写验证码"), QStringLiteral("Please fill in the verification code")));
    m_old.label->setText(tr2(QStringLiteral("原密码"), QStringLiteral("Old password")));
    m_old.edit->setPlaceholderText(inputPassword);
    m_new.label->setText(tr2(QStringLiteral("新密码"), QStringLiteral("New password")));
    m_new.edit->setPlaceholderText(inputPassword);
    m_repeat.label->setText(tr2(QStringLiteral("重复密码"), QStringLiteral("Repeat password")));
    m_repeat.edit->setPlaceholderText(inputPassword);
    // Passing each row its own stored message picks the new language's half and leaves empty rows
    // empty.
    for (FieldRow *r : {&m_code, &m_old, &m_new, &m_repeat})
        showError(*r, r->message);
    m_submit->setText(m_flow->isChanging() ? QString() : tr2(QStringLiteral("修改"), QStringLiteral("Change")));
    // Also renews the send-code text, which is language dependent but not set above.
    refresh();
}

void ChangePwdScreen::onShown()
{
    m_flow->restoreCooldown();
}

void ChangePwdScreen::onGoingAway()
{
    m_flow->stopCooldown();
}

QCoro::Task<bool> ChangePwdScreen::onWillPop()
{
    // False keeps the screen open, with the flow already back on the choice page; true lets it
    // close.
    co_return m_flow->back();
}

ChangePwdFlow::Fields ChangePwdScreen::fields() const
{
    // The order must follow the members of Fields: old password, code, new password, repeat. All
    // are strings, so a swapped pair would still compile.
    return {m_old.edit->text(), m_code.edit->text(), m_new.edit->text(), m_repeat.edit->text()};
}

void ChangePwdScreen::submit()
{
    // Focus is cleared only when it lies inside this screen, so a focused widget elsewhere is left
    // alone.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    // The texts are copied into Fields now, so edits made while the request runs do not affect it.
    detach(m_flow->change(fields()), context().logger());
}

void ChangePwdScreen::showError(FieldRow &row, const std::optional<TextPair> &message)
{
    // Stored as a pair before display, because retranslate() reads it back later. The cast below
    // holds since makeRow() always puts a FormField in `row`.
    row.message = message;
    static_cast<signin_ui::FormField *>(row.row)->setError(message ? tr2(message->zh, message->en) : QString());
}

// Rows whose message is absent are cleared, so each validation replaces the result of the previous
// one completely.
void ChangePwdScreen::applyErrors(const ChangePwdFlow::Errors &errors)
{
    showError(m_old, errors.oldPassword);
    showError(m_code, errors.code);
    showError(m_new, errors.newPassword);
    showError(m_repeat, errors.repeat);
}

void ChangePwdScreen::refresh()
{
    using Mode = ChangePwdFlow::Mode;
    const Mode mode = m_flow->mode();
    // This also runs for cooldown, spinner, profile and language changes, which must not wipe the
    // messages; only a real change of mode does.
    if (mode != m_shownMode) {
        // Another form: its messages start empty; the texts stay.
        m_shownMode = mode;
        applyErrors({});
    }
    m_choice->setVisible(mode == Mode::choice);
    m_form->setVisible(mode != Mode::choice);
    m_receiverBox->setVisible(mode == Mode::code);
    m_code.row->setVisible(mode == Mode::code);
    m_old.row->setVisible(mode == Mode::pwd);
    // Set in every mode, even while the box is hidden, so the receiver is current as soon as the
    // code form appears.
    m_receiver->setText(m_flow->maskedReceiver());

    m_sendCode->setText(m_flow->sendButtonText(isChinese()));
    m_sendCode->setEnabled(m_flow->canSendCode());

    // Button, text and spinner change together: during a request the button is disabled and empty
    // with the spinner visible, and afterwards all three return.
    const bool changing = m_flow->isChanging();
    m_submit->setEnabled(!changing);
    m_submit->setText(changing ? QString() : tr2(QStringLiteral("修改"), QStringLiteral("Change")));
    m_spinner->setVisible(changing);
}

} // namespace corvanet

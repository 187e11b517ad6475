/*
 * Drives a password change as a small state machine: the mode picks the form, validators turn its
 * fields into messages, and one request is sent to match. State changes leave through changed()
 * and form messages through validated(), while toasts and navigation go through UiPort. The
 * account name decides whether a code can be used, which purpose number is sent and how the
 * receiver is masked. change() is a coroutine that may outlast this object, so after its wait it
 * relies on local references.
 */
#include "ui/screens/changepwd/ChangePwdFlow.h"

#include "core/api/Api.h"
#include "core/signin/SendCodeCooldown.h"
#include "core/storage/Config.h"
#include "core/util/Masks.h"
#include "core/util/Patterns.h"
#include "core/util/UiPort.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace corvanet {

namespace {

const TextPair kInputPassword{QStringLiteral("请输入密码"), QStringLiteral("Please input Password")};

// Request bodies and texts are built outside the coroutine below: g++ 12
// rejects string-literal initialisers inside coroutine bodies.
Json pwdBody(const QString &newPassword, const QString &oldPassword)
{
    return Json{{"newPassword", ss(newPassword)}, {"oldPassword", ss(oldPassword)}};
}

Json codeBody(int purpose, const QString &code, const QString &receiver, const QString &newPassword)
{
    return Json{{"purpose", purpose}, {"code", ss(code)}, {"receiver", ss(receiver)}, {"newPassword", ss(newPassword)}};
}

QString successText(const UiPort &ui)
{
    return ui.tr2(QStringLiteral("修改成功,请重新登录"), QStringLiteral("The modification is successful, please log in again"));
}

void signOutLater(Config &config, UiPort &ui, milliseconds delay)
{
    // The timer's context is Config, not the flow, so closing the screen during the delay does not
    // cancel the sign-out.
    QTimer::singleShot(delay, &config, [&config, &ui] {
        config.clearToken();
        ui.goTo(QStringLiteral("EnterScreen"));
    });
}

} // namespace

// A mobile number or e-mail address starts on the choice page; other accounts go straight to the
// old-password form. m_leavingAllowed is still true there, so the first back leaves instead of
// showing a choice that does not apply.
ChangePwdFlow::ChangePwdFlow(Api &api, Config &config, PreferenceStore &prefs, const Clock &clock,
                             const Timing &timing, UiPort &ui, const QString &username, QObject *parent)
    : QObject(parent), m_api(api), m_config(config), m_timing(timing), m_ui(ui), m_username(username),
      m_mode(isMobile(username) || isEmail(username) ? Mode::choice : Mode::pwd),
      m_cooldown(new SendCodeCooldown(prefs, clock, timing, this))
{
    connect(m_cooldown, &SendCodeCooldown::changed, this, &ChangePwdFlow::changed);
}

ChangePwdFlow::~ChangePwdFlow() = default;

void ChangePwdFlow::choose(Mode mode)
{
    m_mode = mode;
    m_leavingAllowed = false;
    emit changed();
}

bool ChangePwdFlow::back()
{
    // After choose(Mode::pwd) the first back returns false and shows the choice; the second finds
    // the flag set and returns true.
    if (m_leavingAllowed)
        return true;
    m_mode = Mode::choice;
    m_leavingAllowed = true;
    emit changed();
    return false;
}

void ChangePwdFlow::setUsername(const QString &username)
{
    if (username == m_username)
        return;
    m_username = username;
    emit changed();
}

bool ChangePwdFlow::isMobileAccount() const
{
    return isMobile(m_username);
}

bool ChangePwdFlow::offersCode() const
{
    return isMobile(m_username) || isEmail(m_username);
}

int ChangePwdFlow::purpose() const
{
    // Everything that is not a mobile number counts as e-mail here, so the result only makes sense
    // where offersCode() is true.
    return isMobileAccount() ? kPurposeMobile : kPurposeEmail;
}

QString ChangePwdFlow::maskedReceiver() const
{
    return isMobileAccount() ? maskPhone(m_username) : maskEmail(m_username);
}

bool ChangePwdFlow::canSendCode() const
{
    return m_cooldown->canSend(m_username);
}

QString ChangePwdFlow::sendButtonText(bool chinese) const
{
    return m_cooldown->buttonText(chinese);
}

void ChangePwdFlow::restoreCooldown()
{
    m_cooldown->restore();
}

void ChangePwdFlow::stopCooldown()
{
    m_cooldown->stop();
}

QCoro::Task<bool> ChangePwdFlow::sendCode()
{
    if (!canSendCode())
        co_return false;
    co_return co_await m_cooldown->send(m_api, m_ui, m_username, purpose());
}

std::optional<TextPair> ChangePwdFlow::validateOldPassword(const QString &text)
{
    if (text.trimmed().isEmpty())
        return kInputPassword;
    return std::nullopt;
}

std::optional<TextPair> ChangePwdFlow::validateNewPassword(const QString &text)
{
    if (text.trimmed().isEmpty())
        return kInputPassword;
    static const QRegularExpression re(kPasswordPattern);
    // The whole text: "$" alone would also accept a final line break.
    const QRegularExpressionMatch m = re.match(text);
    // Six valid characters plus a line break can match with a captured length of 6, but the text's
    // size is 7, so it is refused.
    if (!m.hasMatch() || m.capturedLength() != text.size())
        return TextPair{QStringLiteral("格式为数字或字母6到8位"), QStringLiteral("Format as numbers or letters 6 to 8 digits")};
    return std::nullopt;
}

std::optional<TextPair> ChangePwdFlow::validateRepeat(const QString &repeat, const QString &newPassword)
{
    if (repeat.trimmed().isEmpty())
        return kInputPassword;
    if (repeat != newPassword)
        return TextPair{QStringLiteral("密码不一致"), QStringLiteral("Password does not match")};
    return std::nullopt;
}

std::optional<TextPair> ChangePwdFlow::validateCode(const QString &text)
{
    if (text.trimmed().isEmpty())
        return TextPair{QStringLiteral("请填写验证码"), QStringLiteral("Please fill in the verification code")};
    return std::nullopt;
}

ChangePwdFlow::Errors ChangePwdFlow::validate(const Fields &fields) const
{
    Errors e;
    if (m_mode == Mode::pwd)
        e.oldPassword = validateOldPassword(fields.oldPassword);
    else if (m_mode == Mode::code)
        e.code = validateCode(fields.code);
    else
        return e; // the choice page has no form
    // Both checks run even if one fails: "abc" repeated as "abc" gives only the format message,
    // since the repeat matches.
    e.newPassword = validateNewPassword(fields.newPassword);
    e.repeat = validateRepeat(fields.repeat, fields.newPassword);
    return e;
}

TextPair ChangePwdFlow::refusalText(qint64 code, const QString &msg)
{
    switch (code) {
    case 800006:
        return {QStringLiteral("原密码错误"), QStringLiteral("The original password is wrong")};
    case 5111019:
        return {QStringLiteral("接收验证码号码非用户所有"),
                QStringLiteral("The verification code number received is not owned by the user")};
    default:
        // The backend's own message has no translation, so it fills both halves of the pair.
        if (!msg.isEmpty())
            return {msg, msg};
        return {QStringLiteral("未知错误"), QStringLiteral("Unknown mistake")};
    }
}

void ChangePwdFlow::setChanging(bool on)
{
    if (m_changing == on)
        return;
    m_changing = on;
    emit changed();
}

QCoro::Task<bool> ChangePwdFlow::change(Fields fields)
{
    // The button shows its spinner meanwhile; Enter in a field must not send twice.
    if (m_changing || m_mode == Mode::choice)
        co_return false;
    const Errors errors = validate(fields);
    // Emitted even when nothing failed, so that messages left from an earlier attempt disappear.
    emit validated(errors);
    if (errors.any())
        co_return false;

    QPointer<ChangePwdFlow> self(this);
    // Services outlive the screen; the sign-out below must happen even when
    // the screen was closed while the request ran.
    UiPort &ui = m_ui;
    Config &config = m_config;
    // Copied before the wait, because m_timing is a member and goes away with the flow.
    const milliseconds signOutDelay = m_timing.afterPasswordChange;

    // Announced before the request starts, so the guard at the top already holds while it runs.
    setChanging(true);
    std::optional<HttpResponse> response;
    if (m_mode == Mode::pwd)
        response = co_await m_api.changePwd(pwdBody(fields.newPassword, fields.oldPassword));
    else
        response = co_await m_api.changePwdByCode(codeBody(purpose(), fields.code, m_username, fields.newPassword));
    // The flow may have been destroyed during the wait; from here on members are touched only
    // behind this check.
    if (self)
        setChanging(false);
    if (!response)
        co_return false; // the pipeline has reported it

    if (response->code() == 0) {
        ui.showSuccess(successText(ui));
        signOutLater(config, ui, signOutDelay);
        co_return true;
    }
    // A reply without a code is not equal to 0 and becomes -1 here, which no case lists, so it
    // ends in the default texts.
    const TextPair text = refusalText(response->code().value_or(-1), response->msg());
    ui.showError(ui.tr2(text.zh, text.en));
    co_return false;
}

} // namespace corvanet

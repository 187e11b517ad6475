/*
 * Asks for a six-digit code in a modal card and closes with true only once the backend has
 * accepted it. showOtpInputModal() opens the dialog and awaits its result; submit() checks the
 * text, then runSubmit() sends it through SelectOrgFlow and closes on success. m_busy is held
 * during that request and blocks a second submit and the ways to dismiss the card. m_validated
 * records that a submit was tried, so a language change knows whether the error line needs new
 * wording.
 */
#include "ui/screens/selectorg/OtpInputModal.h"

#include "app/AppContext.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "core/util/UiPort.h"
#include "ui/l10n/Lang.h"
#include "ui/screens/selectorg/SelectOrgFlow.h"
#include "ui/shell/Navigator.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>

namespace corvanet {
namespace {

constexpr int kCardWidth = 310;

} // namespace

OtpInputModal::OtpInputModal(Navigator &navigator, Api &api, UiPort &ui, QString mfaKey)
    : ModalLayer(navigator.overlayHost(), Options{QColor(0, 0, 0, 0x55), true}), m_navigator(navigator), m_api(api),
      m_ui(ui), m_mfaKey(std::move(mfaKey))
{
    setObjectName(QStringLiteral("otpDialog"));

    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("otpCard"));
    m_card->setStyleSheet(QStringLiteral("#otpCard{background:white;border-radius:16px;}"));
    m_card->setFixedWidth(kCardWidth);
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(30);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 60));
    m_card->setGraphicsEffect(shadow);

    m_title = new QLabel(m_card);
    m_title->setObjectName(QStringLiteral("otpTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_title->setStyleSheet(QStringLiteral("color:#1F2329;font-size:17px;font-weight:700;"));

    m_field = new QLineEdit(m_card);
    m_field->setObjectName(QStringLiteral("otpField"));
    // Digits only, at most six; no counter.
    m_field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_field));
    m_field->setMaxLength(6);
    m_field->setAlignment(Qt::AlignCenter);
    m_field->setFixedHeight(48);
    m_field->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    m_field->setStyleSheet(QStringLiteral(
        "QLineEdit{background:#F7F8FA;border:1px solid #DCDFE6;border-radius:10px;color:#1F2329;font-size:22px;"
        "font-weight:600;letter-spacing:6px;padding:0 10px;}"
        "QLineEdit:focus{border-color:#16213E;background:white;}"
        "QLineEdit[invalid=\"true\"]{border-color:#F53F3F;}"));
    // returnPressed fires only for text the validator accepts. The {0,6} pattern accepts short and
    // empty text too, so Enter on "123" still reaches submit() and gets its error message.
    connect(m_field, &QLineEdit::returnPressed, this, &OtpInputModal::submit);

    m_error = new QLabel(m_card);
    m_error->setObjectName(QStringLiteral("otpError"));
    m_error->setStyleSheet(QStringLiteral("color:#F53F3F;font-size:12px;"));
    m_error->hide();

    m_cancel = new QPushButton(m_card);
    m_cancel->setObjectName(QStringLiteral("otpCancel"));
    m_cancel->setStyleSheet(QStringLiteral(
        "QPushButton{background:white;border:1px solid #DCDFE6;border-radius:10px;color:#1F2329;font-size:15px;}"
        "QPushButton:pressed{background:#F2F3F5;}"
        "QPushButton:disabled{color:#B5BBC6;}"));
    m_confirm = new QPushButton(m_card);
    m_confirm->setObjectName(QStringLiteral("otpConfirm"));
    m_confirm->setStyleSheet(QStringLiteral(
        "QPushButton{background:#16213E;border:none;border-radius:10px;color:white;font-size:15px;font-weight:600;}"
        "QPushButton:pressed{background:#0E1629;}"
        "QPushButton:disabled{background:#A7AEBD;}"));
    for (QPushButton *b : {m_cancel, m_confirm}) {
        b->setFixedHeight(42);
        b->setCursor(Qt::PointingHandCursor);
    }
    connect(m_cancel, &QPushButton::clicked, this, [this] { closeWith(false); });
    connect(m_confirm, &QPushButton::clicked, this, &OtpInputModal::submit);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_confirm, 1);
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(22, 24, 22, 20);
    column->setSpacing(0);
    column->addWidget(m_title);
    column->addSpacing(20);
    column->addWidget(m_field);
    column->addSpacing(6);
    column->addWidget(m_error);
    column->addSpacing(18);
    column->addLayout(buttons);

    retranslate();
    if (navigator.context().hasLang())
        connect(&navigator.context().lang(), &Lang::changed, this, &OtpInputModal::retranslate);
}

// After a first submit the error line is worked out again from the field's present text, because
// the message on show is in the old language.
void OtpInputModal::retranslate()
{
    m_title->setText(m_ui.tr2(QStringLiteral("输入6位OTP认证码"), QStringLiteral("Enter 6-digit OTP code")));
    m_field->setPlaceholderText(m_ui.tr2(QStringLiteral("请输入6位数字"), QStringLiteral("Please enter 6 digits")));
    m_cancel->setText(m_ui.tr2(QStringLiteral("取消"), QStringLiteral("Cancel")));
    m_confirm->setText(m_ui.tr2(QStringLiteral("确认"), QStringLiteral("Confirm")));
    if (m_validated) {
        const auto error = SelectOrgFlow::otpError(m_ui, m_field->text());
        m_error->setText(error.value_or(QString()));
        m_error->setVisible(error.has_value());
    }
}

// isVisible() is also false while a parent is hidden, so the text is empty whenever the dialog
// itself is not shown.
QString OtpInputModal::errorText() const
{
    return m_error->isVisible() ? m_error->text() : QString();
}

// Resizes first, as the error line changes the card's height, then centres the card and lifts it
// by 20 px. In a 400 x 800 layer a 310 x 240 card lands at x = 45, y = 280 - 20 = 260.
void OtpInputModal::layoutContent()
{
    m_card->adjustSize();
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2 - 20);
}

void OtpInputModal::onBack()
{
    if (!m_busy)
        ModalLayer::onBack();
}

void OtpInputModal::mouseReleaseEvent(QMouseEvent *event)
{
    // Accepting the event keeps the release from the base class and from the parent widget.
    if (m_busy) {
        event->accept();
        return;
    }
    ModalLayer::mouseReleaseEvent(event);
}

void OtpInputModal::submit()
{
    // The busy check is needed besides the disabled buttons: the field stays enabled, so Enter can
    // still arrive during a request.
    if (m_busy || isClosed())
        return;
    m_validated = true;
    const auto error = SelectOrgFlow::otpError(m_ui, m_field->text());
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    m_field->setProperty("invalid", error.has_value());
    // Style sheet rules on a property are not evaluated again when the property changes; without
    // this pair the red border would neither appear nor go.
    m_field->style()->unpolish(m_field);
    m_field->style()->polish(m_field);
    layoutContent();
    if (error)
        return;
    // A QCoro task runs at once up to its first wait, so m_busy is set before submit() returns.
    // The code goes by value: typing during the request does not change what is sent.
    detach(runSubmit(m_field->text()), m_navigator.context().logger());
}

QCoro::Task<> OtpInputModal::runSubmit(QString code)
{
    // The dialog may be destroyed during the wait. What the call needs is copied to locals, and
    // members are touched afterwards only through self.
    QPointer<OtpInputModal> self(this);
    Api &api = m_api;
    UiPort &ui = m_ui;
    const QString mfaKey = m_mfaKey;
    setBusy(true);
    const bool accepted = co_await SelectOrgFlow::verifyOtp(api, ui, mfaKey, code);
    if (!self || self->isClosed())
        co_return;
    // Cleared on refusal too: the dialog stays open for another try, and verifyOtp() has already
    // shown the message.
    self->setBusy(false);
    if (accepted)
        self->closeWith(true);
}

void OtpInputModal::setBusy(bool busy)
{
    m_busy = busy;
    m_cancel->setEnabled(!busy);
    m_confirm->setEnabled(!busy);
}

// Searches from the end of the list, so the later dialog wins if several are open; other kinds of
// layer fail the cast.
OtpInputModal *OtpInputModal::current(Navigator &navigator)
{
    const QList<ModalLayer *> layers = ModalLayer::openOn(navigator.overlayHost());
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        if (auto *d = qobject_cast<OtpInputModal *>(*it))
            return d;
    return nullptr;
}

QCoro::Task<bool> showOtpInputModal(Navigator &navigator, Api &api, UiPort &ui, QString mfaKey)
{
    auto *dialog = new OtpInputModal(navigator, api, ui, std::move(mfaKey));
    dialog->open();
    dialog->field()->setFocus(Qt::OtherFocusReason);
    const QVariant value = co_await dialog->result();
    // QVariant would also convert, say, the number 1 to true. Only a real bool counts, and an
    // empty result gives false.
    co_return value.typeId() == QMetaType::Bool && value.toBool();
}

} // namespace corvanet

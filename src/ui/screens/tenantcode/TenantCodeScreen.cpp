/*
 * Shows a form with one field for the tenant code and leads on to the next sign-in screen.
 * onShown() fills the field with the remembered code; the button and Enter both call next(), which
 * refuses blank input and otherwise starts runNext(). That coroutine waits for TenantCodeFlow and
 * pushes the route that fits the Outcome. A wait can outlast the screen, so the coroutines check a
 * QPointer before they use members again.
 */
#include "ui/screens/tenantcode/TenantCodeScreen.h"

#include "app/AppContext.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "ui/screens/quick/SignInUi.h"
#include "ui/shell/MyAlertDialog.h"
#include "ui/shell/MyLayoutBuilder.h"
#include "ui/shell/Navigator.h"

#include <QApplication>
#include <QPointer>

namespace corvanet {

using namespace signin_ui;

// An extra of another type gives default-constructed params. m_params is declared before
// m_mayLeave and is therefore ready when the latter is computed from it.
TenantCodeScreen::TenantCodeScreen(AppContext &context, Navigator &navigator, const QVariant &extra)
    : Screen(context, navigator), m_params(extra.value<TenantcodeParams>()),
      m_flow(context.api(), context.organizeList(), context.ui()), m_loading(navigator),
      m_mayLeave(TenantCodeFlow::leavesWithoutAsking(m_params))
{
    setObjectName(QStringLiteral("tenantCodeScreen"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kPage);
    setPalette(pal);

    m_column = new BandColumn(QStringLiteral("tenantCode"));
    // The back button goes through the navigator instead of closing the screen itself, so
    // onWillPop() can still refuse.
    connect(m_column->backButton(), &QToolButton::clicked, this,
            [this] { detach(this->navigator().maybePop(), this->context().logger()); });
    QVBoxLayout *card = m_column->cardLayout();
    card->setSpacing(18);

    m_tip = new TipLine(m_column->card());
    card->addWidget(m_tip);

    m_field = new FormField(QStringLiteral("tenantCodeField"), m_column->card());
    m_field->setLeadingIcon(glyphIcon(Glyph::building, kSecondary, 20));
    m_field->edit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    connect(m_field->edit(), &QLineEdit::returnPressed, this, &TenantCodeScreen::next);
    card->addWidget(m_field);

    m_next = new QPushButton(m_column->card());
    m_next->setObjectName(QStringLiteral("tenantCodeNext"));
    m_next->setFixedHeight(46);
    m_next->setCursor(Qt::PointingHandCursor);
    m_next->setStyleSheet(primaryButtonStyle());
    connect(m_next, &QPushButton::clicked, this, &TenantCodeScreen::next);
    card->addSpacing(4);
    card->addWidget(m_next);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(new MyLayoutBuilder(m_column));
}

void TenantCodeScreen::retranslate()
{
    m_column->title()->setText(tr2(QStringLiteral("企业标识认证"), QStringLiteral("Corporate identity Certification")));
    m_tip->setText(tr2(QStringLiteral("不知道企业标识?请联系企业IT管理员"),
                       QStringLiteral("Don't know your Corporate identity? Please contact your company's IT "
                                      "administrator.")));
    const QString hint = tr2(QStringLiteral("请输入您的企业标识"), QStringLiteral("Please enter your company logo"));
    m_field->setTexts(tr2(QStringLiteral("企业标识"), QStringLiteral("Corporate identity")), hint);
    // Set on each pass, so the error text follows the language and goes away once next() has found
    // some input.
    m_field->setError(m_codeMissing ? hint : QString());
    m_next->setText(tr2(QStringLiteral("下一步"), QStringLiteral("Next step")));
}

void TenantCodeScreen::onShown()
{
    m_field->edit()->setText(m_flow.loadTenantCode());
}

void TenantCodeScreen::onGoingAway()
{
    // A request may still be running when the screen leaves; its loading display must not stay
    // behind.
    m_loading.hide();
}

QCoro::Task<bool> TenantCodeScreen::onWillPop()
{
    if (m_mayLeave)
        co_return true;
    QPointer<TenantCodeScreen> self(this);
    const bool confirmed = co_await MyAlertDialog::ask(
        navigator(), tr2(QStringLiteral("返回"), QStringLiteral("Return")),
        tr2(QStringLiteral("返回后需要重新登录"), QStringLiteral("You need to log in again after returning")));
    // The screen was destroyed while the question was open, so m_mayLeave must not be touched any
    // more.
    if (!self)
        co_return false;
    // Remembers the consent, so a later attempt to leave does not ask again.
    if (confirmed)
        self->m_mayLeave = true;
    co_return confirmed;
}

void TenantCodeScreen::next()
{
    // Takes the focus away only from a widget inside this screen; a focused widget elsewhere keeps
    // it.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    // Input of blanks only counts as missing. The flag has to be set before retranslate(), which
    // shows or clears the error from it.
    m_codeMissing = m_field->edit()->text().trimmed().isEmpty();
    retranslate();
    if (m_codeMissing)
        return;
    detach(runNext(m_field->edit()->text()), context().logger());
}

QCoro::Task<> TenantCodeScreen::runNext(QString tenantCode)
{
    QPointer<TenantCodeScreen> self(this);
    const TenantCodeFlow::Outcome out = co_await m_flow.submit(m_params, tenantCode, loadingHooks());
    // The screen may still exist while it is already leaving. A push at that point would open a
    // screen the user has just turned away from.
    if (!self || self->isGoingAway())
        co_return;
    switch (out.next) {
    case TenantCodeFlow::Outcome::Next::selectOrg:
        // The push is detached, so this coroutine ends without waiting for the new screen to
        // close.
        detach(self->navigator().push(QStringLiteral("SelectOrgScreen"), QVariant::fromValue(out.selectOrg)),
               self->context().logger());
        break;
    case TenantCodeFlow::Outcome::Next::thirdParty:
        detach(self->navigator().push(QStringLiteral("ThirdPartyLoginScreen"), out.channelType),
               self->context().logger());
        break;
    case TenantCodeFlow::Outcome::Next::stay:
        break;
    }
}

LoadingHooks TenantCodeScreen::loadingHooks()
{
    return LoadingHooks::of(this, m_loading);
}

} // namespace corvanet

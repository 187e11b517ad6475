/*
 * Builds a fixed-width card with two buttons on a modal layer and turns the user's choice into an
 * awaitable value. Button clicks and scripted answers both arrive at tapCancel() or tapConfirm(),
 * which run the caller's handler. The handler calls closeWith(), and that completes the result
 * present() is waiting for; ask() wraps this into a bool. Scripted answers are kept in a property
 * of the overlay host, so they wait there for the next dialog presented over it.
 */
#include "ui/shell/MyAlertDialog.h"

#include "app/AppContext.h"
#include "ui/l10n/Lang.h"
#include "ui/shell/Navigator.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace corvanet {
namespace {
constexpr int kCardWidth = 270;
const char *kAnswersProperty = "corvanet.dialogAnswers";
// %1 takes extra declarations for one button: the bold weight for Cancel, nothing for Confirm.
const char *kButtonStyle =
    "QPushButton{background:transparent;border:none;color:#1C8BF1;font-size:14px;%1}"
    "QPushButton:pressed{background:rgba(0,0,0,18);}";
} // namespace

MyAlertDialog::MyAlertDialog(Navigator &navigator, const QString &title, const QString &content, Handler onCancel,
                             Handler onConfirm)
    : ModalLayer(navigator.overlayHost(), Options{QColor(0, 0, 0, 0x33), false}), m_navigator(navigator),
      m_onCancel(std::move(onCancel)), m_onConfirm(std::move(onConfirm))
{
    setObjectName(QStringLiteral("myAlertDialog"));

    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("alertCard"));
    m_card->setStyleSheet(QStringLiteral("#alertCard{background:#F7F7F8;border-radius:14px;}"));
    m_card->setFixedWidth(kCardWidth);

    m_title = new QLabel(title, m_card);
    m_title->setObjectName(QStringLiteral("alertTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_title->setStyleSheet(QStringLiteral("color:#111111;font-size:17px;font-weight:600;background:transparent;"));
    m_content = new QLabel(content, m_card);
    m_content->setObjectName(QStringLiteral("alertContent"));
    m_content->setAlignment(Qt::AlignCenter);
    m_content->setWordWrap(true);
    m_content->setStyleSheet(QStringLiteral("color:#3C3C43;font-size:13px;background:transparent;"));

    auto *hline = new QFrame(m_card);
    hline->setFixedHeight(1);
    hline->setStyleSheet(QStringLiteral("background:#D9D9DE;"));
    auto *vline = new QFrame(m_card);
    vline->setFixedWidth(1);
    vline->setStyleSheet(QStringLiteral("background:#D9D9DE;"));

    m_cancel = new QPushButton(m_card);
    m_cancel->setObjectName(QStringLiteral("alertCancel"));
    // The cancel action is the default one: bold, as such actions are.
    m_cancel->setStyleSheet(QString::fromLatin1(kButtonStyle).arg(QStringLiteral("font-weight:600;")));
    m_confirm = new QPushButton(m_card);
    m_confirm->setObjectName(QStringLiteral("alertConfirm"));
    m_confirm->setStyleSheet(QString::fromLatin1(kButtonStyle).arg(QString()));
    for (QPushButton *b : {m_cancel, m_confirm}) {
        b->setFixedHeight(44);
        b->setCursor(Qt::PointingHandCursor);
        // StrongFocus includes TabFocus, which ModalLayer checks when it picks the first field on
        // opening and when Tab cycles.
        b->setFocusPolicy(Qt::StrongFocus);
    }
    connect(m_cancel, &QPushButton::clicked, this, &MyAlertDialog::tapCancel);
    connect(m_confirm, &QPushButton::clicked, this, &MyAlertDialog::tapConfirm);

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(16, 20, 16, 20);
    texts->setSpacing(6);
    texts->addWidget(m_title);
    texts->addWidget(m_content);
    // A hidden label takes no room in the layout, so the content moves up without a gap.
    if (title.isEmpty())
        m_title->hide();
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(vline);
    buttons->addWidget(m_confirm, 1);
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(texts);
    column->addWidget(hline);
    column->addLayout(buttons);

    retranslate();
    if (navigator.context().hasLang())
        connect(&navigator.context().lang(), &Lang::changed, this, &MyAlertDialog::retranslate);
}

void MyAlertDialog::retranslate()
{
    // Without a Lang the buttons fall back to Chinese.
    const Lang *lang = m_navigator.context().hasLang() ? &m_navigator.context().lang() : nullptr;
    const bool zh = !lang || lang->isChinese();
    m_cancel->setText(zh ? QStringLiteral("取消") : QStringLiteral("Cancel"));
    m_confirm->setText(zh ? QStringLiteral("确认") : QStringLiteral("Confirm"));
}

void MyAlertDialog::layoutContent()
{
    // The width is fixed, so this adapts the height to the wrapped texts. On a 400 x 700 layer a
    // card 160 high lands at (199 - 134, 349 - 79) = (65, 270).
    m_card->adjustSize();
    m_card->move(rect().center() - m_card->rect().center());
}

void MyAlertDialog::tapCancel()
{
    // closeWith() deletes the dialog only later, so a tap can still arrive after it has closed;
    // the handler must not run again.
    if (isClosed())
        return;
    // The tap itself closes nothing: with an empty handler, or one that does not call closeWith(),
    // the dialog stays open.
    if (m_onCancel)
        m_onCancel(*this);
}

void MyAlertDialog::tapConfirm()
{
    if (isClosed())
        return;
    if (m_onConfirm)
        m_onConfirm(*this);
}

QString MyAlertDialog::title() const
{
    return m_title->text();
}

QString MyAlertDialog::content() const
{
    return m_content->text();
}

// The texts are taken by value so that the coroutine frame owns them. A QCoro task starts running
// when called, so the dialog is open before the caller awaits it.
QCoro::Task<QVariant> MyAlertDialog::present(Navigator &navigator, QString title, QString content, Handler onCancel,
                                             Handler onConfirm)
{
    auto *dialog = new MyAlertDialog(navigator, title, content, std::move(onCancel), std::move(onConfirm));
    dialog->open();
    QWidget *host = navigator.overlayHost();
    QVariantList answers = host->property(kAnswersProperty).toList();
    if (!answers.isEmpty()) {
        // Takes the oldest answer. The list is a copy of the property, so the shortened one is
        // written back, or the next dialog would get the same answer.
        const bool confirm = answers.takeFirst().toBool();
        host->setProperty(kAnswersProperty, answers);
        QPointer<MyAlertDialog> d(dialog);
        // Waits for the event loop, so the tap comes after present() has gone on to await the
        // result. With the dialog as context, the call is dropped if the dialog is deleted first.
        QTimer::singleShot(0, dialog, [d, confirm] {
            if (d)
                confirm ? d->tapConfirm() : d->tapCancel();
        });
    }
    co_return co_await dialog->result();
}

// A dialog closed without a value, as when its page is removed, yields an invalid QVariant;
// toBool() makes that false, the same as Cancel.
QCoro::Task<bool> MyAlertDialog::ask(Navigator &navigator, QString title, QString content)
{
    const QVariant v = co_await present(
        navigator, std::move(title), std::move(content), [](MyAlertDialog &d) { d.closeWith(false); },
        [](MyAlertDialog &d) { d.closeWith(true); });
    co_return v.toBool();
}

// Has to be called before present(), which reads the queue once, just after opening. An unused
// answer stays on the host for a later dialog.
void MyAlertDialog::answerNext(Navigator &navigator, bool confirm)
{
    QWidget *host = navigator.overlayHost();
    QVariantList answers = host->property(kAnswersProperty).toList();
    answers << confirm;
    host->setProperty(kAnswersProperty, answers);
}

MyAlertDialog *MyAlertDialog::current(Navigator &navigator)
{
    const QList<ModalLayer *> layers = ModalLayer::openOn(navigator.overlayHost());
    // openOn() lists open layers from bottom to top, so walking backwards finds the topmost
    // dialog, even beneath a layer of another type.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        if (auto *d = qobject_cast<MyAlertDialog *>(*it))
            return d;
    return nullptr;
}

} // namespace corvanet

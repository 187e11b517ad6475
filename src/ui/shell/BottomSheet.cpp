/*
 * Places a content panel at the bottom of a modal layer and slides it into view, then builds a
 * list of actions on top of that. One progress value from 0 to 1 drives the slide: each animation
 * step stores it and runs the layout again, which derives the panel's position from it. An action
 * sheet fills its panel in the constructor, takes its actions next and is then opened. The value
 * it closes with travels through the layer's result to the coroutine waiting in choose().
 */
#include "ui/shell/BottomSheet.h"

#include "app/AppContext.h"
#include "ui/shell/Navigator.h"

#include <QEasingCurve>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace corvanet {
namespace {
constexpr int kMargin = 8;
const QString kAccent = QStringLiteral("#1C8BF1");
const QString kRed = QStringLiteral("#FF3B30");

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:#DCDCE0;"));
    return line;
}
} // namespace

BottomSheet::BottomSheet(Navigator &navigator)
    : ModalLayer(navigator.overlayHost(), Options{QColor(0, 0, 0, 0x66), true}), m_navigator(navigator)
{
    setObjectName(QStringLiteral("bottomSheet"));
}

void BottomSheet::setContent(QWidget *content)
{
    // Deletion is deferred, so the content may be replaced from a signal of a widget inside the
    // old panel.
    if (m_panel)
        m_panel->deleteLater();
    m_panel = content;
    m_panel->setParent(this);
    // Qt hides a widget when its parent changes, so it has to be shown again.
    m_panel->show();
    layoutContent();
}

void BottomSheet::openSheet()
{
    open();
    m_slide = new QVariantAnimation(this);
    m_slide->setStartValue(0.0);
    m_slide->setEndValue(1.0);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    m_slide->setDuration(int(m_navigator.context().timing.pageTransition.count()));
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_progress = v.toReal();
        layoutContent();
    });
    connect(m_slide, &QVariantAnimation::finished, this, [this] {
        // The animation is still emitting this signal, so it can't be deleted on the spot.
        // Clearing the pointer makes slide() report a settled sheet.
        m_slide->deleteLater();
        m_slide = nullptr;
        m_progress = 1.0;
        layoutContent();
    });
    // Progress rests at 1.0, so without this reset the panel would stand at its final place before
    // the first animation step.
    m_progress = 0.0;
    layoutContent();
    m_slide->start();
}

void BottomSheet::layoutContent()
{
    // The layer can be laid out before it has been given any content.
    if (!m_panel)
        return;
    const int w = width() - 2 * kMargin;
    // Wrapped text grows taller as the panel gets narrower, so the height is asked for at the real
    // width where the panel supports that.
    const int h = m_panel->hasHeightForWidth() ? m_panel->heightForWidth(w) : m_panel->sizeHint().height();
    const int settledY = height() - h - kMargin;
    // With a window 700 high and a panel of 200, the settled top is 492. Progress 0 gives 700,
    // just below the window's edge, and progress 0.5 gives 596.
    const int y = int(settledY + (1.0 - m_progress) * (h + kMargin));
    m_panel->setGeometry(kMargin, y, w, h);
}

BottomSheet *BottomSheet::current(Navigator &navigator)
{
    const QList<ModalLayer *> layers = ModalLayer::openOn(navigator.overlayHost());
    // Walks from the back to find the topmost sheet and passes over other kinds of layer. An
    // ActionSheet matches too, as it derives from BottomSheet.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        if (auto *s = qobject_cast<BottomSheet *>(*it))
            return s;
    return nullptr;
}

ActionSheet::ActionSheet(Navigator &navigator, const QString &message, const QString &cancelText)
    : BottomSheet(navigator)
{
    setObjectName(QStringLiteral("actionSheet"));
    auto *panel = new QWidget;
    panel->setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kMargin);

    m_group = new QFrame(panel);
    m_group->setObjectName(QStringLiteral("actionSheetGroup"));
    m_group->setStyleSheet(QStringLiteral("#actionSheetGroup{background:#F9F9F9;border-radius:13px;}"));
    m_groupLayout = new QVBoxLayout(m_group);
    m_groupLayout->setContentsMargins(0, 0, 0, 0);
    m_groupLayout->setSpacing(0);
    m_message = new QLabel(message, m_group);
    m_message->setObjectName(QStringLiteral("actionSheetMessage"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setContentsMargins(16, 14, 16, 14);
    m_message->setStyleSheet(QStringLiteral("color:#8A8A8E;font-size:13px;background:transparent;"));
    m_groupLayout->addWidget(m_message);
    // Hiding the label removes its space from the layout and also tells addAction() that the first
    // action needs no divider above it.
    if (message.isEmpty())
        m_message->hide();

    m_cancel = new QPushButton(cancelText, panel);
    m_cancel->setObjectName(QStringLiteral("actionSheetCancel"));
    m_cancel->setFixedHeight(56);
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setStyleSheet(QStringLiteral("QPushButton{background:white;border:none;border-radius:13px;color:%1;"
                                           "font-size:18px;font-weight:600;}"
                                           "QPushButton:pressed{background:#EBEBEB;}")
                                .arg(kAccent));
    // Closing without a value is what choose() turns into -1.
    connect(m_cancel, &QPushButton::clicked, this, [this] { closeWith(); });

    column->addWidget(m_group);
    column->addWidget(m_cancel);
    setContent(panel);
}

QPushButton *ActionSheet::addAction(const QString &text, Handler handler, bool isDefault, bool isDestructive)
{
    // Lines go between entries only: two actions get two dividers under a message and one without
    // it. isHidden() is used because isVisible() is false for every child until the sheet itself
    // is on screen.
    if (!m_message->isHidden() || !m_actions.isEmpty())
        m_groupLayout->addWidget(divider(m_group));
    auto *button = new QPushButton(text, m_group);
    button->setObjectName(QStringLiteral("actionSheetAction%1").arg(m_actions.size()));
    button->setFixedHeight(56);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;color:%1;font-size:18px;%2}"
                                         "QPushButton:pressed{background:rgba(0,0,0,20);}")
                              .arg(isDestructive ? kRed : kAccent,
                                   isDefault ? QStringLiteral("font-weight:600;") : QString()));
    connect(button, &QPushButton::clicked, this, [this, handler = std::move(handler)] {
        // A click that arrives after the sheet has closed must not run the handler again.
        if (!isClosed() && handler)
            handler(*this);
    });
    m_groupLayout->addWidget(button);
    m_actions << button;
    // The new button makes the panel taller, so its top edge has to move up, even when the sheet
    // is already open.
    layoutContent();
    return button;
}

QPushButton *ActionSheet::actionButton(int index) const
{
    // An index out of range yields null.
    return m_actions.value(index);
}

QString ActionSheet::message() const
{
    return m_message->text();
}

QCoro::Task<int> ActionSheet::choose(Navigator &navigator, QString message, QStringList actions, QString cancelText)
{
    auto *sheet = new ActionSheet(navigator, message, cancelText);
    for (int i = 0; i < actions.size(); ++i)
        sheet->addAction(actions.at(i), [i](ActionSheet &s) { s.closeWith(i); });
    sheet->openSheet();
    const QVariant v = co_await sheet->result();
    // Validity is tested first because an invalid value converts to 0, which would pass for the
    // first action.
    co_return v.isValid() ? v.toInt() : -1;
}

} // namespace corvanet

/*
 * Shows the update dialog over the navigator and follows a download in it. The constructor builds
 * one of two cards, depending on m_selfUpdate: a button that swaps with a progress bar, or a note
 * with the address for a manual download. Progress comes through the shared UpdateModalState,
 * whose changed signal leads to refresh(); the installer gets the same state and can outlive the
 * dialog. openAnimated() shows a growing picture of the card until finishScaleIn() brings the real
 * widgets back. A dialog that is not closable ignores both the back action and tapClose().
 */
#include "ui/screens/update/UpdateModal.h"

#include "app/AppContext.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "core/update/UpdateInstaller.h"
#include "core/update/UpdateModalState.h"
#include "platform/Platform.h"
#include "platform/UrlLauncher.h"
#include "ui/l10n/Lang.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/Scale.h"

#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace corvanet {
namespace {

const QString kAccent = QStringLiteral("#1C8BF1");
constexpr int kCardDesignWidth = 300;
constexpr int kNotesLines = 3;
// The size at which the growth starts, and also the point where paintEvent() begins its fade from
// zero opacity.
constexpr qreal kScaleFrom = 0.6;

} // namespace

// The texts are moved into the members, so the body has to read the members and not the
// parameters. m_selfUpdate is read once here because the card is built to fit it, and refresh()
// and the tap handlers rely on the same value later.
UpdateModal::UpdateModal(Navigator &navigator, bool closable, QString content, QString fileUrl, QString lastVersion)
    : ModalLayer(navigator.overlayHost(), Options{QColor(0, 0, 0, 0x80), false, true}), m_navigator(navigator),
      m_selfUpdate(navigator.context().updateInstaller().canUpdateItself()),
      m_state(std::make_shared<UpdateModalState>(closable)), m_content(std::move(content)),
      m_fileUrl(std::move(fileUrl)), m_lastVersion(std::move(lastVersion))
{
    setObjectName(QStringLiteral("updateModal"));
    const Scale scale;

    // Card and close button move (and grow in) together.
    m_body = new QWidget(this);
    m_body->setAttribute(Qt::WA_TranslucentBackground);
    auto *bodyColumn = new QVBoxLayout(m_body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(scale.hi(24));

    m_card = new QFrame(m_body);
    m_card->setObjectName(QStringLiteral("updateCard"));
    m_card->setStyleSheet(QStringLiteral("#updateCard{background:white;border-radius:12px;}"));
    m_card->setFixedWidth(scale.wi(kCardDesignWidth));

    m_title = new QLabel(m_card);
    m_title->setObjectName(QStringLiteral("updateTitle"));
    m_title->setStyleSheet(QStringLiteral("color:#1F2329;font-size:%1px;font-weight:700;background:transparent;")
                               .arg(scale.spi(18)));
    m_version = new QLabel(m_lastVersion, m_card);
    m_version->setObjectName(QStringLiteral("updateVersion"));
    m_version->setStyleSheet(
        QStringLiteral("color:#8F959E;font-size:%1px;background:transparent;").arg(scale.spi(12)));
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(scale.wi(8));
    titleRow->addWidget(m_title, 0, Qt::AlignBaseline);
    titleRow->addWidget(m_version, 0, Qt::AlignBaseline);
    titleRow->addStretch();

    // About three lines of notes; longer notes scroll.
    const int notesFont = scale.spi(13);
    // Created without a parent; setWidget() below makes the scroll area its owner.
    m_notes = new QLabel(m_content);
    m_notes->setObjectName(QStringLiteral("updateNotes"));
    m_notes->setWordWrap(true);
    // Tags in the notes appear as literal text instead of being rendered.
    m_notes->setTextFormat(Qt::PlainText);
    m_notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_notes->setStyleSheet(QStringLiteral("color:#4E5969;font-size:%1px;background:transparent;").arg(notesFont));
    m_notesBox = new QScrollArea(m_card);
    m_notesBox->setObjectName(QStringLiteral("updateNotesBox"));
    m_notesBox->setWidget(m_notes);
    // Lets the label take the width of the box, so long lines wrap and the text only grows
    // downwards, where the box can scroll.
    m_notesBox->setWidgetResizable(true);
    m_notesBox->setFrameShape(QFrame::NoFrame);
    m_notesBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_notesBox->setStyleSheet(QStringLiteral(
        "QScrollArea{background:transparent;} QScrollArea > QWidget > QWidget{background:transparent;}"
        "QScrollBar:vertical{width:4px;background:transparent;margin:0;}"
        "QScrollBar::handle:vertical{background:#C9CDD4;border-radius:2px;min-height:16px;}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}"));
    {
        // Measured on Chinese text: its fallback font has taller lines than
        // the Latin font's metrics tell.
        QLabel probe(QStringList(kNotesLines, QStringLiteral("更新 Update")).join(QLatin1Char('\n')));
        // The probe needs the style of the real notes, or it would be measured in another font
        // size.
        probe.setStyleSheet(m_notes->styleSheet());
        // A style sheet's font takes effect when the widget is polished. The probe is never shown,
        // so this is done by hand before its size is read.
        probe.ensurePolished();
        // The height is fixed, so one line of notes gives the same card size as fifty.
        m_notesBox->setFixedHeight(probe.sizeHint().height() + 2);
    }

    m_button = new QPushButton(m_card);
    m_button->setObjectName(QStringLiteral("updateButton"));
    m_button->setFixedHeight(scale.hi(44));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:%2px;"
                                           "font-size:%3px;font-weight:600;}"
                                           "QPushButton:pressed{background:#1677D2;}")
                                .arg(kAccent)
                                .arg(scale.hi(44) / 2)
                                .arg(scale.spi(15)));
    connect(m_button, &QPushButton::clicked, this, &UpdateModal::tapUpdate);

    m_progressBox = new QWidget(m_card);
    m_progress = new QProgressBar(m_progressBox);
    m_progress->setObjectName(QStringLiteral("updateProgress"));
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar{background:#E5E6EB;border:none;border-radius:3px;}"
                                             "QProgressBar::chunk{background:%1;border-radius:3px;}")
                                  .arg(kAccent));
    m_percent = new QLabel(m_progressBox);
    m_percent->setObjectName(QStringLiteral("updatePercent"));
    m_percent->setAlignment(Qt::AlignCenter);
    m_percent->setStyleSheet(
        QStringLiteral("color:#4E5969;font-size:%1px;background:transparent;").arg(scale.spi(13)));
    auto *progressColumn = new QVBoxLayout(m_progressBox);
    progressColumn->setContentsMargins(0, scale.hi(10), 0, 0);
    progressColumn->setSpacing(scale.hi(8));
    progressColumn->addWidget(m_progress);
    progressColumn->addWidget(m_percent);
    // Same height as the button, so the card keeps its size when they swap.
    m_progressBox->setFixedHeight(m_button->height());

    auto *cardColumn = new QVBoxLayout(m_card);
    cardColumn->setContentsMargins(scale.wi(20), scale.hi(20), scale.wi(20), scale.hi(20));
    cardColumn->setSpacing(scale.hi(14));
    cardColumn->addLayout(titleRow);
    cardColumn->addWidget(m_notesBox);
    if (!m_selfUpdate) {
        // Where the new version is, instead of a download this build could never install.
        m_manualNote = new QLabel(m_card);
        m_manualNote->setObjectName(QStringLiteral("updateManualNote"));
        m_manualNote->setWordWrap(true);
        m_manualNote->setStyleSheet(
            QStringLiteral("color:#1F2329;font-size:%1px;background:transparent;").arg(scale.spi(13)));
        m_manualAddress = new QLabel(m_fileUrl, m_card);
        m_manualAddress->setObjectName(QStringLiteral("updateManualAddress"));
        m_manualAddress->setTextFormat(Qt::PlainText);
        m_manualAddress->setWordWrap(true);
        // Makes the address selectable, so it can be copied even when no browser opens.
        m_manualAddress->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_manualAddress->setStyleSheet(
            QStringLiteral("color:%1;font-size:%2px;background:transparent;").arg(kAccent).arg(scale.spi(12)));
        m_openAddress = new QPushButton(m_card);
        m_openAddress->setObjectName(QStringLiteral("updateOpenAddress"));
        m_openAddress->setFixedHeight(scale.hi(44));
        m_openAddress->setCursor(Qt::PointingHandCursor);
        m_openAddress->setStyleSheet(m_button->styleSheet());
        connect(m_openAddress, &QPushButton::clicked, this, &UpdateModal::tapOpenAddress);
        cardColumn->addWidget(m_manualNote);
        cardColumn->addWidget(m_manualAddress);
        cardColumn->addWidget(m_openAddress);
        // On this card the button and the progress box are in no layout. Left visible, they would
        // be drawn over the other content at their default position.
        m_button->hide();
        m_progressBox->hide();
    } else {
        // Both go into the column, but refresh() shows just one at a time; a hidden widget takes
        // no space, so they swap in place.
        cardColumn->addWidget(m_button);
        cardColumn->addWidget(m_progressBox);
    }
    bodyColumn->addWidget(m_card, 0, Qt::AlignHCenter);

    // A forced dialog gets no close button, so code that uses m_close has to reckon with its
    // absence.
    if (m_state->closable()) {
        m_close = new QPushButton(m_body);
        m_close->setObjectName(QStringLiteral("updateClose"));
        const int side = scale.wi(36);
        m_close->setFixedSize(side, side);
        m_close->setIcon(QIcon(QStringLiteral(":/assets/images/close.png")));
        m_close->setIconSize(QSize(side, side));
        m_close->setFlat(true);
        m_close->setCursor(Qt::PointingHandCursor);
        m_close->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;}"));
        connect(m_close, &QPushButton::clicked, this, &UpdateModal::tapClose);
        bodyColumn->addWidget(m_close, 0, Qt::AlignHCenter);
    }

    connect(m_state.get(), &UpdateModalState::changed, this, &UpdateModal::refresh);
    // Both run once by hand, since the signals report only later changes and the labels are still
    // empty.
    retranslate();
    refresh();
    if (navigator.context().hasLang())
        connect(&navigator.context().lang(), &Lang::changed, this, &UpdateModal::retranslate);
}

// Also covers a dialog that is destroyed without passing through tapClose(). After tapClose() this
// is a second dispose(), which the state has to accept.
UpdateModal::~UpdateModal()
{
    // An update under way keeps the state; nothing may redraw this dialog now.
    m_state->dispose();
}

void UpdateModal::retranslate()
{
    // Chinese is the default when the context has no language object.
    const bool zh = !m_navigator.context().hasLang() || m_navigator.context().lang().isChinese();
    m_title->setText(zh ? QStringLiteral("发现新版本") : QStringLiteral("New version found"));
    m_button->setText(zh ? QStringLiteral("立即更新") : QStringLiteral("Update immediately"));
    // The open button is created together with the note, so this one check covers both.
    if (m_manualNote) {
        m_manualNote->setText(zh ? QStringLiteral("此版本不能自动更新。请从以下地址下载新版本，解压后手动安装：")
                                 : QStringLiteral("This build cannot update itself. Download the new version from "
                                                  "the address below, unpack it and install it by hand:"));
        m_openAddress->setText(zh ? QStringLiteral("打开下载地址") : QStringLiteral("Open download address"));
    }
}

void UpdateModal::refresh()
{
    // Without this return, setVisible() would bring back the button that the manual card has
    // hidden.
    if (!m_selfUpdate)
        return;
    const UpdateModalState &s = *m_state;
    m_button->setVisible(!s.downloading());
    m_progressBox->setVisible(s.downloading());
    if (!s.downloading())
        return;
    if (s.indeterminate()) {
        // No total from the server: the bar only shows activity, the text what has arrived.
        m_progress->setRange(0, 0);
        // With 1572864 bytes received the text is "1.5 MB". The C locale keeps the number format
        // the same in both languages.
        m_percent->setText(QLocale::c().formattedDataSize(s.received(), 1, QLocale::DataSizeTraditionalFormat));
    } else {
        // An earlier update without a total may have left the range at 0 to 0, so it is set back
        // before a value is given.
        m_progress->setRange(0, 100);
        // QProgressBar ignores a value outside its range; a percent of 103 is therefore brought
        // down to 100 first.
        m_progress->setValue(qBound(0, s.percent(), 100));
        m_percent->setText(QString::number(s.percent()) + QLatin1Char('%'));
    }
}

void UpdateModal::tapUpdate()
{
    if (isClosed() || !m_selfUpdate)
        return;
    AppContext &context = m_navigator.context();
    UpdateInstaller &installer = context.updateInstaller();
    // The installer belongs to the context and not to this dialog, so an update started from an
    // earlier dialog also blocks a new one here.
    if (installer.isBusy())
        return;
    // Runs on after this dialog closes; it holds only the state.
    detach(installer.updateAppEx(m_fileUrl, m_state), context.logger());
}

void UpdateModal::tapOpenAddress()
{
    const QUrl url(m_fileUrl);
    // Only a web address goes to the browser; anything else stays on the card to copy.
    if (isClosed() || m_selfUpdate || !url.isValid()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return;
    AppContext &context = m_navigator.context();
    // A failed launch is only logged; the dialog stays open with the address on it.
    if (!context.platform().urlLauncher->launch(url))
        context.logger().i(QStringLiteral("无法打开下载地址: ") + m_fileUrl);
}

void UpdateModal::tapClose()
{
    if (!m_state->closable())
        return;
    // Disposed before the closing starts, so an update that is still running cannot redraw a
    // dialog on its way out.
    m_state->dispose();
    closeWith();
}

void UpdateModal::onBack()
{
    // The forced dialog stays until the client ends.
    if (m_state->closable())
        tapClose();
}

UpdateModal *UpdateModal::current(Navigator &navigator)
{
    // Searches from the end of the list, so of two open update dialogs the one later in the list
    // is returned. The answer is nullptr when none is open.
    const QList<ModalLayer *> layers = ModalLayer::openOn(navigator.overlayHost());
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        if (auto *m = qobject_cast<UpdateModal *>(*it))
            return m;
    return nullptr;
}

void UpdateModal::layoutContent()
{
    // The size has to be settled first, since the centring uses it. In a layer of 800 x 600 a body
    // of 300 x 400 lands at (399 - 149, 299 - 199) = (250, 100).
    m_body->adjustSize();
    m_body->move(rect().center() - m_body->rect().center());
}

void UpdateModal::openAnimated()
{
    open();
    // A duration of zero or less skips the animation; the dialog is already open at full size by
    // then.
    const auto duration = m_navigator.context().timing.dialogScaleIn;
    if (duration.count() <= 0)
        return;
    // The card is drawn from a picture of itself while it grows.
    m_snapshot = m_body->grab();
    // Hidden only after the picture was taken. The hidden body keeps its geometry, which
    // paintEvent() uses to place the picture.
    m_body->hide();
    // Keys (the back action) keep coming to the dialog while its parts are hidden.
    setFocus(Qt::OtherFocusReason);
    m_scale = kScaleFrom;
    m_scaleIn = new QVariantAnimation(this);
    m_scaleIn->setStartValue(kScaleFrom);
    m_scaleIn->setEndValue(1.0);
    // OutBack runs a little past the end value before it settles, so m_scale goes above 1.0 for a
    // moment.
    m_scaleIn->setEasingCurve(QEasingCurve::OutBack);
    m_scaleIn->setDuration(int(duration.count()));
    connect(m_scaleIn, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_scale = v.toReal();
        update();
    });
    connect(m_scaleIn, &QVariantAnimation::finished, this, &UpdateModal::finishScaleIn);
    m_scaleIn->start();
}

void UpdateModal::finishScaleIn()
{
    // This runs from the animation's own finished signal, so the animation is deleted later and
    // not in the middle of its emission.
    if (m_scaleIn) {
        m_scaleIn->deleteLater();
        m_scaleIn = nullptr;
    }
    m_scale = 1.0;
    // A null picture tells paintEvent() that the growth is over and the real widgets are on screen
    // again.
    m_snapshot = QPixmap();
    m_body->show();
    // Asked only after m_body is shown, because a child of a hidden widget never counts as
    // visible. During a download and on the manual card the button stays hidden and gets no focus.
    if (m_button->isVisible())
        m_button->setFocus(Qt::OtherFocusReason);
    else if (m_openAddress)
        m_openAddress->setFocus(Qt::OtherFocusReason);
    update();
}

void UpdateModal::paintEvent(QPaintEvent *event)
{
    // The base class paints first, so the picture lies on top of what it draws.
    ModalLayer::paintEvent(event);
    if (m_snapshot.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target = m_body->geometry();
    // Maps the scale to the opacity: 0.6 gives 0, 0.8 gives 0.5 and 1.0 gives 1. The overshoot,
    // say 1.05, would give 1.125 and is cut to 1.
    p.setOpacity(qBound(0.0, (m_scale - kScaleFrom) / (1.0 - kScaleFrom), 1.0));
    // Moving to the centre, scaling there and stepping back by half the size makes the card grow
    // from its middle instead of its top left corner.
    p.translate(target.center());
    p.scale(m_scale, m_scale);
    p.translate(-target.width() / 2, -target.height() / 2);
    // On a high-density screen the picture has more pixels than the body has units, so its whole
    // pixel area is mapped onto the body's size.
    p.drawPixmap(QRectF(QPointF(0, 0), target.size()), m_snapshot, QRectF(m_snapshot.rect()));
}

} // namespace corvanet

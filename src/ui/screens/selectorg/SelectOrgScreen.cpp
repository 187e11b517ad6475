/*
 * Shows the organizations as a scrolling list of rows and starts the sign-in for the chosen one.
 * OrganizeList::changed rebuilds the rows; a click on an OrgRow goes to select(), which stores its
 * position in m_selected and restyles the rows. The next button runs m_flow with that position,
 * the loading hooks and a callback that opens the code dialog. m_selected is -1 while nothing is
 * chosen, and positions in m_rowWidgets have to match those in the list's items.
 */
#include "ui/screens/selectorg/SelectOrgScreen.h"

#include "app/AppContext.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "core/signin/OrganizeList.h"
#include "ui/screens/quick/SignInUi.h"
#include "ui/screens/selectorg/OtpInputModal.h"
#include "ui/shell/Navigator.h"

#include <QImage>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace corvanet {

using namespace signin_ui;

namespace {

// Rows are 60 px high with 10 px between them: four take 270 and fit, five need 340 and scroll.
constexpr int kListHeight = 330;

// Scales to twice the asked size and marks the pixmap as 2x, so it stays sharp on dense displays:
// size 32 gives at most 64 x 64 pixels, drawn as 32 x 32.
QPixmap icon(const QString &path, int size)
{
    const qreal dpr = 2.0;
    // Not through the pixmap cache: only the scaled copy is kept.
    QPixmap pm = QPixmap::fromImage(QImage(path)).scaled(QSize(size, size) * dpr, Qt::KeepAspectRatio,
                                                         Qt::SmoothTransformation);
    pm.setDevicePixelRatio(dpr);
    return pm;
}

} // namespace

// ---- OrgRow ---------------------------------------------------------------------

OrgRow::OrgRow(const OrganizeItem &item, QWidget *parent) : QFrame(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(60);
    // Styled by this property: type selectors do not see namespaced classes.
    setProperty("orgRow", true);
    auto *kind = new QLabel(this);
    kind->setPixmap(icon(item.orgType == QStringLiteral("thirdParty") ? QStringLiteral(":/assets/icon/qywx.png")
                                                                     : QStringLiteral(":/assets/icon/qyCustom.png"),
                         32));
    kind->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    m_name = new QLabel(item.name, this);
    m_name->setObjectName(QStringLiteral("orgName"));
    m_mark = new QLabel(this);
    m_mark->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(12);
    row->addWidget(kind);
    row->addWidget(m_name, 1);
    row->addWidget(m_mark);
    // Comes last, as it fills m_mark and styles m_name, which must exist by then.
    setSelected(false);
}

QString OrgRow::name() const
{
    return m_name->text();
}

void OrgRow::setSelected(bool selected)
{
    m_selected = selected;
    m_mark->setPixmap(icon(selected ? QStringLiteral(":/assets/icon/check.png") : QStringLiteral(":/assets/icon/circle.png"), 22));
    setStyleSheet(selected
                      ? QStringLiteral("*[orgRow=\"true\"]{background:#EEF5FE;border:1px solid #1C8BF1;border-radius:12px;}")
                      : QStringLiteral("*[orgRow=\"true\"]{background:#F7F8FA;border:1px solid #EBEDF0;border-radius:12px;}"));
    m_name->setStyleSheet(
        QStringLiteral("background:transparent;border:none;font-size:15px;%1")
            .arg(selected ? QStringLiteral("color:#1C8BF1;font-weight:600;") : QStringLiteral("color:#1F2329;")));
}

// Accepting the press makes the row receive the matching release; m_pressed remembers that the
// left button went down here.
void OrgRow::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void OrgRow::mouseReleaseEvent(QMouseEvent *event)
{
    // Sliding off the row before letting go, say to y = 70 in a row 60 px high, cancels the click.
    if (m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    m_pressed = false;
    event->accept();
}

// ---- SelectOrgScreen --------------------------------------------------------------

SelectOrgScreen::SelectOrgScreen(AppContext &context, Navigator &navigator, const QVariant &extra)
    : Screen(context, navigator), m_params(extra.value<SelectOrgParams>()),
      m_flow(context.api(), context.config(), context.userInfo(), context.organizeList(), context.ui(),
             context.logger()),
      m_loading(navigator)
{
    setObjectName(QStringLiteral("selectOrgScreen"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kPage);
    setPalette(pal);

    m_column = new BandColumn(QStringLiteral("selectOrg"), this);
    connect(m_column->backButton(), &QToolButton::clicked, this,
            [this] { detach(this->navigator().maybePop(), this->context().logger()); });
    QVBoxLayout *card = m_column->cardLayout();
    card->setContentsMargins(14, 16, 14, 20);

    m_scroll = new QScrollArea(m_column->card());
    m_scroll->setObjectName(QStringLiteral("selectOrgList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFixedHeight(kListHeight);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"
                                           "QScrollBar:vertical{width:6px;background:transparent;margin:2px;}"
                                           "QScrollBar::handle:vertical{background:#D5D9E0;border-radius:3px;}"
                                           "QScrollBar::add-line,QScrollBar::sub-line{height:0;}"));
    // Created without a parent: setWidget() below hands it to the scroll area, which then owns it.
    m_rowsHost = new QWidget;
    m_rowsHost->setObjectName(QStringLiteral("selectOrgRows"));
    m_rowsHost->setStyleSheet(QStringLiteral("#selectOrgRows{background:white;}"));
    m_rows = new QVBoxLayout(m_rowsHost);
    m_rows->setContentsMargins(0, 0, 4, 0);
    m_rows->setSpacing(10);
    // Takes up the spare height so that a few rows stay at the top; rebuildRows() inserts in front
    // of it.
    m_rows->addStretch(1);
    m_scroll->setWidget(m_rowsHost);
    card->addWidget(m_scroll);

    m_next = new QPushButton(m_column->card());
    m_next->setObjectName(QStringLiteral("selectOrgNext"));
    m_next->setFixedHeight(46);
    m_next->setCursor(Qt::PointingHandCursor);
    m_next->setStyleSheet(primaryButtonStyle());
    connect(m_next, &QPushButton::clicked, this, &SelectOrgScreen::next);
    card->addSpacing(6);
    card->addWidget(m_next);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(m_column);

    connect(&context.organizeList(), &OrganizeList::changed, this, &SelectOrgScreen::rebuildRows);
    // The signal reports later changes only, so the present list is filled in here.
    rebuildRows();
}

void SelectOrgScreen::retranslate()
{
    m_column->title()->setText(tr2(QStringLiteral("选择组织"), QStringLiteral("Select Organization")));
    m_next->setText(tr2(QStringLiteral("下一步"), QStringLiteral("Next step")));
}

void SelectOrgScreen::onGoingAway()
{
    // The indicator can still be up, since the flow returns completing without waiting for
    // fetchInfo() to hide it.
    m_loading.hide();
}

void SelectOrgScreen::rebuildRows()
{
    // deleteLater() waits for the event loop, so a row is not destroyed while one of its own
    // handlers is running.
    for (OrgRow *row : m_rowWidgets)
        row->deleteLater();
    m_rowWidgets.clear();
    const QList<OrganizeItem> &items = context().organizeList().items();
    // When four items shrink to two, a selection of 3 is dropped; -1 stays as it is, and a
    // position still in range is kept.
    if (m_selected >= items.size())
        m_selected = -1;
    for (int i = 0; i < items.size(); ++i) {
        auto *row = new OrgRow(items[i], m_rowsHost);
        row->setObjectName(QStringLiteral("selectOrgRow%1").arg(i));
        row->setSelected(i == m_selected);
        connect(row, &OrgRow::clicked, this, [this, i] { select(i); });
        // The old rows stay in the layout until they are deleted, so the index puts the new ones
        // in front. With two old and three new rows, the new take 0 to 2, the old 3 and 4, the
        // stretch 5.
        m_rows->insertWidget(i, row);
        m_rowWidgets << row;
    }
}

// Restyles all rows so that the earlier choice loses its mark. Clicking the chosen row again keeps
// it chosen.
void SelectOrgScreen::select(int index)
{
    m_selected = index;
    for (int i = 0; i < m_rowWidgets.size(); ++i)
        m_rowWidgets[i]->setSelected(i == index);
}

void SelectOrgScreen::next()
{
    detach(runNext(), context().logger());
}

QCoro::Task<> SelectOrgScreen::runNext()
{
    Navigator &nav = navigator();
    Api &api = context().api();
    UiPort &ui = context().ui();
    // Captures the services, not this, so the callback does not depend on the screen after a wait.
    // The lambda only passes the task on and is no coroutine itself, so its captures are not
    // needed once the task exists.
    SelectOrgFlow::OtpAsker askOtp = [&nav, &api, &ui](QString mfaKey) {
        return showOtpInputModal(nav, api, ui, std::move(mfaKey));
    };
    // No member may be used after this wait, as the screen can be gone by then. Without a
    // selection the flow returns at once and sends nothing.
    co_await m_flow.next(m_params, m_selected, loadingHooks(), std::move(askOtp));
}

LoadingHooks SelectOrgScreen::loadingHooks()
{
    return LoadingHooks::of(this, m_loading);
}

} // namespace corvanet

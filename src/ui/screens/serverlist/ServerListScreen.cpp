/*
 * Shows the account's lines as a scrolling list of rows and closes with the sn of the row the user
 * clicks. The rows are built anew from Servers::list() when that list or the language changes.
 * Being shown starts begin(), which asks for a refreshed list and, with the latency display on,
 * starts the probe and a redraw timer of the same period. The timer's handler copies the probe's
 * results to m_shown and updateLatency() paints from that copy, so a rebuild between two ticks
 * keeps the figures. Going away stops both.
 */
#include "ui/screens/serverlist/ServerListScreen.h"

#include "app/AppContext.h"
#include "core/logging/Detach.h"
#include "core/settings/CustomSet.h"
#include "core/tunnel/Servers.h"
#include "ui/screens/connect/ConnectWidgets.h"
#include "ui/screens/serverlist/LatencyProbe.h"
#include "ui/shell/ActivityIndicator.h"
#include "ui/shell/Navigator.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace corvanet {

using connectui::ClickFrame;
using connectui::ElideLabel;
using connectui::picture;

namespace {

const QColor kFast(0x12, 0xA1, 0x50);
const QColor kSlow(0xE5, 0x48, 0x4D);
constexpr int kPageMinHeight = 400;
constexpr int kPanelInset = 200; // the panel is as tall as the window less this

QScrollArea *plainScroll(QWidget *parent, const QString &objectName)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

} // namespace

// m_showPing is read once here, so a later change of the setting does not reach a screen already
// open. The title has no text until retranslate() runs.
ServerListScreen::ServerListScreen(AppContext &ctx, Navigator &navigator, const QVariant &extra)
    : Screen(ctx, navigator), m_selectedSn(extra.toString()), m_showPing(ctx.customSet().showServerListPing),
      m_probe(new LatencyProbe(ctx.accessServerClient(), ctx.timing, this)), m_redraw(new QTimer(this))
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF2, 0xF3, 0xF5));
    setPalette(pal);
    setAutoFillBackground(true);

    auto *outerLayout = new QVBoxLayout(this);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    QScrollArea *outer = plainScroll(this, QStringLiteral("serverListPage"));
    outerLayout->addWidget(outer);

    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    page->setMinimumHeight(kPageMinHeight);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 10, 12, 0);
    auto *close = new QPushButton(page);
    close->setObjectName(QStringLiteral("serverListClose"));
    close->setCursor(Qt::PointingHandCursor);
    close->setFlat(true);
    close->setFixedSize(40, 40);
    close->setIcon(QIcon(picture(QStringLiteral(":/assets/images/close.png"), QSize(26, 26))));
    close->setIconSize(QSize(26, 26));
    close->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;border-radius:20px;}"
                                        "QPushButton:hover{background:rgba(0,0,0,0.06);}"));
    bar->addWidget(close);
    bar->addStretch();
    column->addLayout(bar);

    m_title = new QLabel(page);
    m_title->setObjectName(QStringLiteral("serverListTitle"));
    m_title->setStyleSheet(QStringLiteral("color:#1B2A4A;font-size:24px;font-weight:700;background:transparent;"));
    m_title->setContentsMargins(24, 6, 24, 16);
    column->addWidget(m_title);

    auto *panel = new QFrame(page);
    panel->setObjectName(QStringLiteral("serverListPanel"));
    panel->setStyleSheet(QStringLiteral("QFrame#serverListPanel{background:white;border-radius:16px;}"
                                        "QLabel{background:transparent;}"));
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(6, 8, 6, 8);
    m_scroll = plainScroll(panel, QStringLiteral("serverListScroll"));
    QPalette white = m_scroll->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_scroll->viewport()->setPalette(white);
    m_scroll->viewport()->setAutoFillBackground(true);
    m_rowsHost = new QWidget;
    m_rowsHost->setPalette(white);
    m_rowsHost->setAutoFillBackground(true);
    m_rowsLayout = new QVBoxLayout(m_rowsHost);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // This stretch stays the last item: it pushes a short list to the top, and rebuildRows()
    // inserts each row before it.
    m_rowsLayout->addStretch();
    m_scroll->setWidget(m_rowsHost);
    panelLayout->addWidget(m_scroll);
    auto *panelRow = new QHBoxLayout;
    panelRow->setContentsMargins(16, 0, 16, 0);
    panelRow->addWidget(panel);
    column->addLayout(panelRow);
    column->addStretch();
    outer->setWidget(page);

    // Taken once, at construction: a window height of 900 gives a panel of 700, and a host without
    // a height yet counts as 700 and gives 500. The list scrolls inside the panel.
    const int windowHeight = navigator.overlayHost()->height() > 0 ? navigator.overlayHost()->height() : 700;
    panel->setFixedHeight(std::max(0, windowHeight - kPanelInset));

    connect(close, &QPushButton::clicked, this, [this] { this->navigator().pop(); });
    // The probe has no signal for a finished request, so its results are polled; a figure can
    // appear up to one period late.
    connect(m_redraw, &QTimer::timeout, this, [this] {
        if (isGoingAway())
            return;
        m_shown = m_probe->results();
        updateLatency();
    });
    // The connection follows watch(), so a change announced during that call is not heard; the
    // rebuildRows() below draws whatever list is held by then.
    ctx.servers().watch(this);
    connect(&ctx.servers(), &Servers::changed, this, &ServerListScreen::rebuildRows);
    rebuildRows();
}

ServerListScreen::~ServerListScreen()
{
    // Unwatching may drop the list and announce it; this screen must not hear that.
    Servers &servers = context().servers();
    disconnect(&servers, nullptr, this, nullptr);
    servers.unwatch(this);
}

// The exits "HK" and "SG" give "HK,SG"; the language matters only for a line without exits.
QString ServerListScreen::titleOf(const ServerItem &line, bool zh)
{
    if (line.exports.isEmpty())
        return zh ? QStringLiteral("VPN办公") : QStringLiteral("VPN for Office");
    return line.exports.join(QLatin1Char(','));
}

QColor ServerListScreen::latencyColor(int ms)
{
    return isFast(ms) ? kFast : kSlow;
}

void ServerListScreen::retranslate()
{
    m_title->setText(tr2(QStringLiteral("线路选择"), QStringLiteral("Line selection")));
    rebuildRows();
}

void ServerListScreen::onShown()
{
    detach(begin(), context().logger());
}

QCoro::Task<> ServerListScreen::begin()
{
    // The wait below may outlast the screen. `self` turns null when the screen is destroyed, and
    // no member may be touched after the wait before it is tested.
    QPointer<ServerListScreen> self(this);
    Servers &servers = context().servers();
    QCoro::Task<QList<ServerItem>> update = servers.getServerListAndUpdate();
    QList<ServerItem> lines;
    if (servers.state() == Servers::State::Data) {
        // A list is already held: probe that one; the refresh goes on by itself.
        lines = servers.list();
        detach(std::move(update), context().logger());
    } else {
        lines = co_await std::move(update);
    }
    // `self` comes first, since the other two read the screen. If the user left during the wait,
    // onGoingAway() has already run, and a probe started now would miss that stop.
    if (!self || isGoingAway() || !m_showPing)
        co_return;
    m_probe->start(lines);
    m_redraw->start(context().timing.latencyProbe);
}

// Requests already sent end by themselves and write into the state they share with the probe, not
// into this screen.
void ServerListScreen::onGoingAway()
{
    m_redraw->stop();
    m_probe->stop();
}

// Each call replaces every row, even if one line changed. The selection comes from the sn given at
// construction and the figures from m_shown, so neither is lost.
void ServerListScreen::rebuildRows()
{
    for (QWidget *old : std::as_const(m_rows)) {
        // deleteLater() keeps the old row alive until control is back in the event loop. Its names
        // are cleared now, or a lookup by name could find the old "serverListRow0" beside the new
        // one.
        old->setObjectName(QString());
        for (QObject *part : old->findChildren<QObject *>())
            part->setObjectName(QString());
        old->hide();
        m_rowsLayout->removeWidget(old);
        old->deleteLater();
    }
    m_rows.clear();

    const QList<ServerItem> lines = context().servers().list();
    for (int i = 0; i < lines.size(); ++i) {
        const ServerItem &line = lines.at(i);
        const bool selected = line.sn == m_selectedSn;

        auto *row = new ClickFrame(m_rowsHost);
        // The number ties a row to its parts: updateLatency() cuts "12" out of "serverListRow12"
        // and looks for "serverListLatency12" and "serverListSpinner12".
        row->setObjectName(QStringLiteral("serverListRow%1").arg(i));
        row->setProperty("sn", line.sn);
        row->setProperty("server", line.server);
        row->setProperty("selected", selected);
        row->setMinimumHeight(64);
        if (selected)
            row->setStyleSheet(QStringLiteral("QFrame#serverListRow%1{background:#EEF4FF;border-radius:10px;}").arg(i));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(14, 8, 12, 8);
        h->setSpacing(10);

        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto *title = new ElideLabel(titleOf(line, isChinese()), row);
        title->setObjectName(QStringLiteral("serverListRowTitle%1").arg(i));
        title->setStyleSheet(QStringLiteral("color:%1;font-size:15px;font-weight:%2;")
                                 .arg(selected ? QStringLiteral("#1C6BF1") : QStringLiteral("#1F2329"))
                                 .arg(selected ? 600 : 500));
        texts->addWidget(title);

        auto *sub = new QHBoxLayout;
        sub->setSpacing(6);
        auto *label = new ElideLabel(line.label(), row);
        label->setObjectName(QStringLiteral("serverListRowSubtitle%1").arg(i));
        label->setStyleSheet(QStringLiteral("color:#8F959E;font-size:12px;"));
        // The 12px font of the style sheet is applied on polishing; measured earlier, the text
        // could get the width of another font. The cap lets the latency stand right behind the
        // text, while a narrow row can still shorten the label.
        label->ensurePolished();
        label->setMaximumWidth(label->fontMetrics().horizontalAdvance(line.label()) + 4);
        sub->addWidget(label, 1);
        auto *latency = new QLabel(row);
        latency->setObjectName(QStringLiteral("serverListLatency%1").arg(i));
        latency->setProperty("server", line.server);
        latency->hide();
        sub->addWidget(latency);
        auto *spinner = new ActivityIndicator(6, row);
        spinner->setObjectName(QStringLiteral("serverListSpinner%1").arg(i));
        spinner->setColor(kFast);
        spinner->setVisible(m_showPing);
        sub->addWidget(spinner, 0, Qt::AlignVCenter);
        sub->addStretch();
        texts->addLayout(sub);
        h->addLayout(texts, 1);

        auto *mark = new QLabel(row);
        mark->setObjectName(QStringLiteral("serverListMark%1").arg(i));
        mark->setProperty("checked", selected);
        mark->setPixmap(picture(selected ? QStringLiteral(":/assets/icon/check.png")
                                         : QStringLiteral(":/assets/icon/circle.png"),
                                QSize(22, 22)));
        mark->setFixedSize(22, 22);
        h->addWidget(mark, 0, Qt::AlignVCenter);

        // `line` refers to the local list, which is gone when the click comes, so the handler
        // keeps its own copy of the sn.
        const QString sn = line.sn;
        row->onClick = [this, sn] {
            // Without this check, a second click while the screen is leaving would ask the
            // navigator to pop again.
            if (!isGoingAway())
                navigator().pop(QVariant(sn));
        };
        // The last position belongs to the stretch: with two rows present count() is 3, so the new
        // row goes in at 2, behind them.
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row);
        m_rows << row;
    }
    updateLatency();
}

// Brings label and spinner of each row in line with m_shown, at most one of them visible. Results
// are kept by host, so lines on the same host show the same figure.
void ServerListScreen::updateLatency()
{
    for (QWidget *row : std::as_const(m_rows)) {
        const QString server = row->property("server").toString();
        const QString index = row->objectName().mid(int(qstrlen("serverListRow")));
        auto *latency = row->findChild<QLabel *>(QStringLiteral("serverListLatency") + index);
        auto *spinner = row->findChild<ActivityIndicator *>(QStringLiteral("serverListSpinner") + index);
        if (!latency || !spinner)
            continue;
        // A host without a result reads as 0, which keeps its spinner turning.
        const int ms = m_shown.value(server, 0);
        if (!m_showPing) {
            latency->hide();
            spinner->hide();
        } else if (ms > 0) {
            latency->setText(latencyText(ms));
            latency->setProperty("fast", isFast(ms));
            latency->setStyleSheet(QStringLiteral("color:%1;font-size:12px;")
                                       .arg(latencyColor(ms).name(QColor::HexRgb)));
            latency->show();
            spinner->hide();
        } else {
            latency->hide();
            spinner->show();
        }
    }
}

} // namespace corvanet

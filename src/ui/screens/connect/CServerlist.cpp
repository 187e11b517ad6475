/*
 * Shows a short, clickable extract of the server list and keeps it in step with Servers. A change
 * announced by Servers, a new selection or a language switch ends in rebuild(), which reads the
 * list again, lets shownLines() pick the rows and makes fresh widgets for them. A click on a row
 * emits lineChosen and changes nothing here; the mark moves once the owner answers with
 * setSelectedSn(). The constructor's watch on Servers lasts until the destructor gives it back.
 */
#include "ui/screens/connect/CServerlist.h"

#include "core/tunnel/Servers.h"
#include "ui/screens/connect/ConnectWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace corvanet {

using connectui::ClickFrame;
using connectui::ElideLabel;
using connectui::picture;

CServerlist::CServerlist(Servers &servers, QWidget *parent) : QFrame(parent), m_servers(&servers)
{
    setObjectName(QStringLiteral("serverPicker"));
    setStyleSheet(QStringLiteral("QFrame#serverPicker{background:rgba(255,255,255,0.94);border-radius:14px;}"
                                 "QLabel{background:transparent;}"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 10, 8);
    column->setSpacing(2);

    auto *head = new QHBoxLayout;
    head->setContentsMargins(2, 0, 4, 2);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("serverPickerTitle"));
    m_title->setStyleSheet(QStringLiteral("color:#1F2329;font-size:14px;font-weight:600;"));
    head->addWidget(m_title, 1);
    m_more = new QPushButton(this);
    m_more->setObjectName(QStringLiteral("serverMore"));
    m_more->setCursor(Qt::PointingHandCursor);
    m_more->setFlat(true);
    m_more->setStyleSheet(QStringLiteral("QPushButton{color:#1C6BF1;font-size:13px;border:none;background:transparent;"
                                         "padding:2px 4px;}QPushButton:hover{color:#0B4FC4;}"));
    connect(m_more, &QPushButton::clicked, this, &CServerlist::moreRequested);
    head->addWidget(m_more);
    column->addLayout(head);

    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("serverEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumHeight(40);
    m_empty->setStyleSheet(QStringLiteral("color:#A8ADB4;font-size:13px;"));
    column->addWidget(m_empty);

    // The rows get a layout of their own, so rebuild() can swap them without touching the heading
    // or the empty notice above.
    m_rowLayout = new QVBoxLayout;
    m_rowLayout->setSpacing(0);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_rowLayout);

    // Paired with unwatch() in the destructor. The direct rebuild() below shows what the list
    // already holds, since the signal reports only later changes.
    servers.watch(this);
    connect(&servers, &Servers::changed, this, &CServerlist::rebuild);
    rebuild();
    // Gives the heading, "More" and the empty notice their first texts; they are created blank.
    retranslate(true);
}

CServerlist::~CServerlist()
{
    // Unwatching may drop the list and announce it; this half-destroyed
    // picker must not hear that.
    if (m_servers) {
        disconnect(m_servers, nullptr, this, nullptr);
        m_servers->unwatch(this);
    }
}

void CServerlist::setSelectedSn(const QString &sn)
{
    // The connect screen passes the selection on every render, about once a second while
    // connected, so an unchanged sn must not rebuild the rows.
    if (sn == m_selectedSn)
        return;
    m_selectedSn = sn;
    rebuild();
}

void CServerlist::retranslate(bool zh)
{
    m_zh = zh;
    m_title->setText(zh ? QStringLiteral("企业网国际链路选择") : QStringLiteral("International link selection"));
    m_more->setText(zh ? QStringLiteral("更多") : QStringLiteral("More"));
    m_empty->setText(zh ? QStringLiteral("暂无可用线路") : QStringLiteral("No lines available"));
    // The exits column is translated text inside the rows, so they have to be made again as well.
    rebuild();
}

// Takes the list by value, so the swap reorders a private copy and the caller's order stays. With
// five lines A to E and E chosen, E is found at index 4, trades places with A, and the rows are E,
// B, C. With B chosen nothing moves.
QList<ServerItem> CServerlist::shownLines(QList<ServerItem> lines, const QString &selectedSn)
{
    const qsizetype n = lines.size();
    const qsizetype shown = std::min<qsizetype>(n, kMaxRows);
    if (n > kMaxRows) {
        const auto it = std::find_if(lines.begin(), lines.end(),
                                     [&](const ServerItem &line) { return line.sn == selectedSn; });
        const qsizetype at = it - lines.begin();
        // The end test covers a selection that is empty or no longer in the list; swapping with
        // the end position would be out of range.
        if (it != lines.end() && at >= kMaxRows)
            lines.swapItemsAt(0, at);
    }
    return lines.mid(0, shown);
}

QString CServerlist::exitsText(const ServerItem &line, bool zh)
{
    if (line.exports.isEmpty())
        return zh ? QStringLiteral("VPN办公") : QStringLiteral("VPN for Office");
    // A single exit's name is shown as it comes, in either language.
    if (line.exports.size() == 1)
        return line.exports.first();
    return zh ? QStringLiteral("国际多出口") : QStringLiteral("Multiple exports");
}

void CServerlist::rebuild()
{
    // m_servers turns null if Servers is destroyed first; the picker then falls back to an empty
    // list and the notice.
    const QList<ServerItem> all = m_servers ? m_servers->list() : QList<ServerItem>();
    m_rows = shownLines(all, m_selectedSn);
    // Compares the full list, not the shown rows: three lines fit and hide "More", a fourth brings
    // it up.
    m_more->setVisible(all.size() > kMaxRows);
    m_empty->setVisible(m_rows.isEmpty());

    // A row may be rebuilt from its own click, so old rows go later.
    for (QWidget *old : std::as_const(m_rowWidgets)) {
        // Old rows stay children of the picker until the event loop deletes them. Without clearing
        // the names, a lookup of "serverRow0" could find the dying row instead of its replacement.
        old->setObjectName(QString());
        for (QObject *part : old->findChildren<QObject *>())
            part->setObjectName(QString());
        old->hide();
        m_rowLayout->removeWidget(old);
        old->deleteLater();
    }
    m_rowWidgets.clear();
    for (int i = 0; i < m_rows.size(); ++i) {
        const ServerItem &line = m_rows.at(i);
        const bool selected = line.sn == m_selectedSn;

        auto *row = new ClickFrame(this);
        // The number is the row's position, not the line's identity, which is kept in the "sn"
        // property.
        row->setObjectName(QStringLiteral("serverRow%1").arg(i));
        row->setProperty("sn", line.sn);
        row->setProperty("selected", selected);
        row->setFixedHeight(38);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(4, 0, 4, 0);
        h->setSpacing(8);

        auto *label = new ElideLabel(line.label(), row);
        label->setObjectName(QStringLiteral("serverRowLabel%1").arg(i));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setStyleSheet(QStringLiteral("color:#1F2329;font-size:13px;"));
        h->addWidget(label, 2);

        auto *path = new QLabel(row);
        path->setPixmap(picture(QStringLiteral(":/assets/images/serverLine.png"), QSize(48, 12)));
        path->setFixedSize(48, 12);
        h->addWidget(path, 0, Qt::AlignVCenter);

        auto *exits = new ElideLabel(exitsText(line, m_zh), row);
        exits->setObjectName(QStringLiteral("serverRowExits%1").arg(i));
        exits->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        exits->setStyleSheet(QStringLiteral("color:#646A73;font-size:13px;"));
        // The exits text is short; it keeps its width and the label gives way.
        exits->ensurePolished();
        // The text's own width plus 2 pixels, capped at 132: a text of 90 gets a minimum of 92,
        // one of 200 gets 132. Polishing first applies the style sheet's font, so the measurement
        // fits what is drawn.
        exits->setMinimumWidth(std::min(132, exits->fontMetrics().horizontalAdvance(exits->text()) + 2));
        h->addWidget(exits, 1);

        auto *mark = new QLabel(row);
        mark->setObjectName(QStringLiteral("serverRowMark%1").arg(i));
        mark->setProperty("checked", selected);
        mark->setPixmap(picture(selected ? QStringLiteral(":/assets/icon/radio_check.png")
                                         : QStringLiteral(":/assets/icon/radio_unchecked.png"),
                                QSize(18, 18)));
        mark->setFixedSize(18, 18);
        h->addWidget(mark, 0, Qt::AlignVCenter);

        // Copied for the lambda, because `line` refers into m_rows, which the next rebuild()
        // replaces.
        const QString sn = line.sn;
        row->onClick = [this, sn] { emit lineChosen(sn); };
        m_rowLayout->addWidget(row);
        m_rowWidgets << row;
    }
}

} // namespace corvanet

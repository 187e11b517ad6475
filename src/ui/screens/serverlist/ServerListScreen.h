#pragma once

#include "core/tunnel/ServerItem.h"
#include "ui/shell/Screen.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QVariant>

class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace corvanet {

class LatencyProbe;

// Every line of the account to choose from; closes with the chosen line's sn
// (the close button closes without one). With the advanced setting
// showServerListPing on, each row also shows how fast its access server
// answers, refreshed every Timing::latencyProbe.
class ServerListScreen : public Screen {
    Q_OBJECT
public:
    // extra: the sn of the line chosen now.
    ServerListScreen(AppContext &context, Navigator &navigator, const QVariant &extra = {});
    ~ServerListScreen() override;

    void retranslate() override;
    void onShown() override;
    void onGoingAway() override;

    // A row's title: the exits joined with ",", or "VPN for Office" without any.
    static QString titleOf(const ServerItem &line, bool zh);
    // The latency text shown for a result: "(42ms)".
    static QString latencyText(int ms) { return QStringLiteral("(%1ms)").arg(ms); }
    // Below 100 ms an answer counts as fast.
    static bool isFast(int ms) { return ms < 100; }
    // Green for fast answers, red from 100 ms on.
    static QColor latencyColor(int ms);

    const QHash<QString, int> &shownLatency() const { return m_shown; }
    LatencyProbe &probe() const { return *m_probe; }

private:
    QCoro::Task<> begin();
    void rebuildRows();
    void updateLatency();

    QString m_selectedSn;
    bool m_showPing;
    QHash<QString, int> m_shown;
    LatencyProbe *m_probe;
    QTimer *m_redraw;
    QLabel *m_title;
    QScrollArea *m_scroll;
    QWidget *m_rowsHost;
    QVBoxLayout *m_rowsLayout;
    QList<QWidget *> m_rows;
};

} // namespace corvanet

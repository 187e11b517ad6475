#pragma once

#include "core/tunnel/ServerItem.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvanet {

class Servers;

// The connect screen's line picker: up to three lines of the account, the
// chosen one marked, and "More" for the full list when there are more.
class CServerlist : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMaxRows = 3;

    // Watches `servers` for as long as the picker lives.
    explicit CServerlist(Servers &servers, QWidget *parent = nullptr);
    ~CServerlist() override;

    void setSelectedSn(const QString &sn);
    const QString &selectedSn() const { return m_selectedSn; }
    void retranslate(bool zh);

    // The lines the rows show: at most three; when there are more and the
    // chosen line is not among the first three, it takes the first row's place.
    static QList<ServerItem> shownLines(QList<ServerItem> lines, const QString &selectedSn);
    // The exits column: "VPN for Office" without exits, the exit's name for
    // one, "Multiple exports" for several.
    static QString exitsText(const ServerItem &line, bool zh);

    // The rows shown now (for the screen and tests).
    const QList<ServerItem> &rows() const { return m_rows; }

signals:
    // A row was clicked (also the chosen one).
    void lineChosen(const QString &sn);
    // "More" was clicked.
    void moreRequested();

private:
    void rebuild();

    QPointer<Servers> m_servers;
    QString m_selectedSn;
    bool m_zh = true;
    QList<ServerItem> m_rows;
    QLabel *m_title;
    QPushButton *m_more;
    QLabel *m_empty;
    QVBoxLayout *m_rowLayout;
    QList<QWidget *> m_rowWidgets;
};

} // namespace corvanet

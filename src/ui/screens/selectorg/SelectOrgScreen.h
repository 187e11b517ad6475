#pragma once

#include "core/signin/SelectOrgParams.h"
#include "ui/screens/selectorg/SelectOrgFlow.h"
#include "ui/shell/GlobalLoading.h"
#include "ui/shell/Screen.h"

#include <QFrame>
#include <QList>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvanet {

struct OrganizeItem;

namespace signin_ui {
class BandColumn;
}

// One organization of the list: its kind's icon, its name and the selection mark.
class OrgRow : public QFrame {
    Q_OBJECT
public:
    OrgRow(const OrganizeItem &item, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QString name() const;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QLabel *m_name;
    QLabel *m_mark;
    bool m_selected = false;
    bool m_pressed = false;
};

// Ends a password or verification-code sign-in: the user picks one of the
// organizations the login answer offered, gives a one-time password when the
// organization asks for one, and the final login follows. Route "SelectOrgScreen".
class SelectOrgScreen : public Screen {
    Q_OBJECT
public:
    SelectOrgScreen(AppContext &context, Navigator &navigator, const QVariant &extra);

    void retranslate() override;
    void onGoingAway() override;

    const SelectOrgParams &params() const { return m_params; }
    int selectedIndex() const { return m_selected; }
    void select(int index);
    // The "Next step" button.
    void next();

private:
    QCoro::Task<> runNext();
    void rebuildRows();
    LoadingHooks loadingHooks();

    SelectOrgParams m_params;
    SelectOrgFlow m_flow;
    GlobalLoading m_loading;
    int m_selected = -1;

    signin_ui::BandColumn *m_column;
    QScrollArea *m_scroll;
    QWidget *m_rowsHost;
    QVBoxLayout *m_rows;
    QList<OrgRow *> m_rowWidgets;
    QPushButton *m_next;
};

} // namespace corvanet

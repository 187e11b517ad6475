#pragma once

#include <QWidget>

class QStackedLayout;

namespace corvanet {

// The one fixed 400 x 700 window. Closing is prevented: the close button only
// raises closeRequested, and the close behaviour decides (it hides).
class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 700;

    explicit MainWindow(QWidget *parent = nullptr);

    // Shows `page` as the window's only content (splash, then root view).
    void setPage(QWidget *page);
    QWidget *page() const { return m_page; }

    // Lets the window really close (the tray's exit).
    void allowClose() { m_closeAllowed = true; }

signals:
    void closeRequested();
    void windowActivated();
    void windowRestored();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QStackedLayout *m_stack;
    QWidget *m_page = nullptr;
    bool m_closeAllowed = false;
};

} // namespace corvanet

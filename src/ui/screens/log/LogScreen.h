#pragma once

#include "ui/shell/Screen.h"

#include <QVariant>

class QAbstractButton;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVariantAnimation;

namespace corvanet {

// Shows the application log or the core log, with copy, clear, refresh,
// scroll to either end, and the log upload. The shown log is read once when
// the screen first shows and again on every tab change, refresh and clear.
class LogScreen : public Screen {
    Q_OBJECT
public:
    LogScreen(AppContext &context, Navigator &navigator, const QVariant &extra = {});

    void retranslate() override;
    void onShown() override;

    // The selected log's key (AppLogger::kAppKey or kCoreKey) and its content as last read.
    const QString &selectedKey() const { return m_key; }
    const QString &content() const { return m_content; }
    // What the page shows: the content, the number of line ends, "行\n", the current file's path.
    static QString pageText(const QString &content, const QString &path);

    void select(const QString &key);
    void reload();
    void copyLog();
    void clearLog();
    void openUpload();
    // Scroll in Timing::logScroll, starting after the next frame.
    void scrollToTop();
    void scrollToBottom();
    // The running scroll (null when none); tests finish it.
    QVariantAnimation *scrollAnimation() const { return m_scroll; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void updateTabs();
    void scrollTo(bool bottom);
    void placeFloatingButtons();

    QString m_key;
    QString m_content;
    QLabel *m_title;
    QLabel *m_reportCaption;
    QPushButton *m_copy;
    QPushButton *m_tabApp;
    QPushButton *m_tabCore;
    QPushButton *m_clear;
    QAbstractButton *m_report;
    QFrame *m_card;
    QPlainTextEdit *m_text;
    QWidget *m_floating;
    QAbstractButton *m_refresh;
    QAbstractButton *m_top;
    QAbstractButton *m_bottom;
    QVariantAnimation *m_scroll = nullptr;
};

} // namespace corvanet

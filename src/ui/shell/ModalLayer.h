#pragma once

#include "ui/shell/Completion.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace corvanet {

// A modal layer over the whole host (the root view): a barrier that takes
// every click and key outside its content, and content widgets laid out by
// the subclass. Dialogs, sheets and the loading indicator are layers; they
// stack in opening order above the pages, below the message overlay.
class ModalLayer : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QColor barrier = QColor(0, 0, 0, 0);
        // A tap on the barrier (outside the content) closes the layer.
        bool dismissOnBarrierTap = false;
        // Belongs to the window, not to the page it opened over: a route
        // change that replaces every page leaves it open (the update dialog).
        bool outlivesPages = false;
    };

    ModalLayer(QWidget *host, Options options);
    ~ModalLayer() override;

    // Shows the layer on top of the host's pages and layers.
    void open();
    // Closes the layer with `value` (once); it deletes itself afterwards.
    void closeWith(const QVariant &value = {});
    bool isClosed() const { return m_result.isDone(); }
    // The value the layer closes with.
    QCoro::Task<QVariant> result();

    // Open layers of `host`, bottom to top.
    static QList<ModalLayer *> openOn(const QWidget *host);
    // The page on top of the navigator when the layer opened: popping it or
    // replacing the stack closes the layer with it. Null for a layer that
    // outlives pages.
    QWidget *ownerPage() const { return m_ownerPage; }

signals:
    void closed(const QVariant &value);

protected:
    // Positions the content in rect(); called on open and on every resize.
    virtual void layoutContent() {}
    // Escape: like a barrier tap by default.
    virtual void onBack();

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

    QWidget *host() const { return m_host; }
    const Options &options() const { return m_options; }

private:
    QPointer<QWidget> m_host;
    Options m_options;
    Completion m_result;
    QPointer<QWidget> m_previousFocus;
    QPointer<QWidget> m_ownerPage;
};

} // namespace corvanet

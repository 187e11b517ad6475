#pragma once

#include <QPointer>
#include <QWidget>

class QGraphicsProxyWidget;
class QGraphicsScene;
class QGraphicsView;

namespace corvanet {

// Lays its child out at least as wide (and as tall) as the space it has, at
// the child's minimum width and natural height when those are larger, and scales the result down
// uniformly (keeping its aspect ratio) to fit. Content that fits is laid out
// as an ordinary child, stretched to the available width, without scaling;
// only content that overflows is shown scaled, through a graphics view.
class MyLayoutBuilder : public QWidget {
    Q_OBJECT
public:
    explicit MyLayoutBuilder(QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    // Factor applied to the child (1 when it fits).
    qreal scaleFactor() const { return m_scale; }
    // The child's laid-out size before scaling.
    QSize contentSize() const { return m_content; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout();
    void useDirect();
    void useScaled();

    QPointer<QWidget> m_child;
    QGraphicsView *m_view = nullptr;
    QGraphicsScene *m_scene = nullptr;
    QGraphicsProxyWidget *m_proxy = nullptr;
    qreal m_scale = 1.0;
    QSize m_content;
    bool m_relayoutQueued = false;
    bool m_inRelayout = false;
};

} // namespace corvanet

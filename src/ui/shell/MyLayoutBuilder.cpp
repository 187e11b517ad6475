#include "ui/shell/MyLayoutBuilder.h"

#include <QEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QTimer>

namespace corvanet {

MyLayoutBuilder::MyLayoutBuilder(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child)
{
    setObjectName(QStringLiteral("myLayoutBuilder"));
    m_child->setParent(this);
    m_child->installEventFilter(this);
    m_child->show();
}

QSize MyLayoutBuilder::sizeHint() const
{
    return m_child ? m_child->sizeHint() : QSize();
}

void MyLayoutBuilder::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

bool MyLayoutBuilder::eventFilter(QObject *watched, QEvent *event)
{
    // The child's content changed size: lay out again once things settle.
    if (watched == m_child && event->type() == QEvent::LayoutRequest && !m_relayoutQueued && !m_inRelayout) {
        m_relayoutQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_relayoutQueued = false;
            relayout();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void MyLayoutBuilder::relayout()
{
    if (!m_child || m_inRelayout)
        return;
    m_inRelayout = true;
    const QSize avail = size();
    const QSize natural = m_child->sizeHint().expandedTo(m_child->minimumSizeHint());
    // As wide as the window, and wider only when the content cannot be laid
    // out narrower: a size hint above the window width (a long English text
    // beside a field) only means the layout has to share the width.
    const int w = std::max(avail.width(), m_child->minimumSizeHint().width());
    const int naturalH = m_child->hasHeightForWidth() ? m_child->heightForWidth(w) : natural.height();
    const int h = std::max(avail.height(), naturalH);
    m_content = QSize(w, h);
    m_scale = (w > 0 && h > 0) ? std::min({1.0, qreal(avail.width()) / w, qreal(avail.height()) / h}) : 1.0;
    if (m_scale >= 1.0) {
        useDirect();
        m_child->setGeometry(0, 0, w, h);
    } else {
        useScaled();
        m_proxy->resize(w, h);
        // The proxy only forwards its size to a widget it already shows.
        m_child->resize(w, h);
        m_proxy->setScale(m_scale);
        const QSizeF shown(w * m_scale, h * m_scale);
        m_proxy->setPos((avail.width() - shown.width()) / 2, (avail.height() - shown.height()) / 2);
        m_scene->setSceneRect(0, 0, avail.width(), avail.height());
        m_view->setGeometry(rect());
    }
    m_inRelayout = false;
}

void MyLayoutBuilder::useDirect()
{
    if (!m_proxy)
        return;
    m_proxy->setWidget(nullptr);
    m_child->setParent(this);
    m_child->show();
    m_view->deleteLater();
    m_view = nullptr;
    m_scene = nullptr;
    m_proxy = nullptr;
}

void MyLayoutBuilder::useScaled()
{
    if (m_proxy)
        return;
    m_view = new QGraphicsView(this);
    m_view->setObjectName(QStringLiteral("myLayoutBuilderView"));
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    m_view->setStyleSheet(QStringLiteral("background:transparent;"));
    m_view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_scene = new QGraphicsScene(m_view);
    m_view->setScene(m_scene);
    m_child->setParent(nullptr);
    m_proxy = m_scene->addWidget(m_child);
    m_view->show();
}

} // namespace corvanet

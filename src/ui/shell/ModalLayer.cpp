#include "ui/shell/ModalLayer.h"

#include "ui/shell/Navigator.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace corvanet {

ModalLayer::ModalLayer(QWidget *host, Options options) : QWidget(host), m_host(host), m_options(options)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    setProperty("corvanet.modalLayer", true);
    hide();
    if (host) {
        setGeometry(host->rect());
        host->installEventFilter(this);
    }
}

// A navigator closes the layers over its host when it goes, which resumes
// their waiters. A layer deleted with its host otherwise leaves its waiter
// suspended: resumed here, that code would meet a host half destroyed.
ModalLayer::~ModalLayer() = default;

void ModalLayer::open()
{
    if (!m_options.outlivesPages && !m_ownerPage) {
        if (Navigator *navigator = Navigator::servingHost(m_host))
            m_ownerPage = navigator->currentWidget();
    }
    if (m_host)
        setGeometry(m_host->rect());
    m_previousFocus = QApplication::focusWidget();
    show();
    raise();
    // The message overlay stays above every layer.
    if (m_host) {
        if (QWidget *overlay = m_host->findChild<QWidget *>(QStringLiteral("messageOverlay"), Qt::FindDirectChildrenOnly))
            if (overlay->isVisible())
                overlay->raise();
    }
    layoutContent();
    // Keys go to the layer (or its first field), not to the page below.
    QWidget *first = nullptr;
    for (QWidget *child : findChildren<QWidget *>()) {
        if (child->isVisibleTo(this) && child->isEnabled() && (child->focusPolicy() & Qt::TabFocus)) {
            first = child;
            break;
        }
    }
    (first ? first : static_cast<QWidget *>(this))->setFocus(Qt::OtherFocusReason);
}

void ModalLayer::closeWith(const QVariant &value)
{
    if (m_result.isDone())
        return;
    hide();
    if (m_previousFocus)
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    deleteLater();
    emit closed(value);
    m_result.complete(value);
}

QCoro::Task<QVariant> ModalLayer::result()
{
    Completion done = m_result;
    co_return co_await done.wait();
}

QList<ModalLayer *> ModalLayer::openOn(const QWidget *host)
{
    QList<ModalLayer *> out;
    if (!host)
        return out;
    for (QObject *child : host->children()) {
        auto *layer = qobject_cast<ModalLayer *>(child);
        if (layer && !layer->isClosed())
            out << layer;
    }
    return out;
}

void ModalLayer::onBack()
{
    if (m_options.dismissOnBarrierTap)
        closeWith();
}

void ModalLayer::paintEvent(QPaintEvent *)
{
    if (m_options.barrier.alpha() == 0)
        return;
    QPainter p(this);
    p.fillRect(rect(), m_options.barrier);
}

void ModalLayer::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void ModalLayer::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // Only a tap on the barrier itself, not one that fell through the content.
    if (m_options.dismissOnBarrierTap && rect().contains(event->position().toPoint())
        && childAt(event->position().toPoint()) == nullptr)
        closeWith();
}

void ModalLayer::wheelEvent(QWheelEvent *event)
{
    event->accept();
}

void ModalLayer::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    if (event->key() == Qt::Key_Escape)
        onBack();
}

void ModalLayer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutContent();
}

bool ModalLayer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize)
        setGeometry(m_host->rect());
    return QWidget::eventFilter(watched, event);
}

bool ModalLayer::focusNextPrevChild(bool next)
{
    // Tab cycles inside the layer only.
    QWidget *w = focusWidget() ? focusWidget() : this;
    for (int guard = 0; guard < 200; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == this)
            break;
        if (isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true;
}

} // namespace corvanet

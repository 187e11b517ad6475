#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace corvanet {

// A spinning ring of ticks of the given radius. It animates only while visible.
class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicator(int radius = 20, QWidget *parent = nullptr);

    int radius() const { return m_radius; }
    void setColor(const QColor &color) { m_color = color; }
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_radius;
    QColor m_color = QColor(0x3C, 0x3C, 0x44);
    QVariantAnimation *m_anim;
    int m_step = 0;
};

} // namespace corvanet

/*
 * Builds a fixed-height bar of two equal halves, each an icon beside a caption over a value, and
 * writes rates into it. The constructor creates the four labels first, because half() only
 * arranges labels it is given, then fills them with zero rates and Chinese captions so the bar is
 * never blank. Rates pass through formatted() and byteProcess(), which touch no widget.
 */
#include "ui/screens/connect/Ratebox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <array>

namespace corvanet {

namespace {

// The labels arrive as children of `parent`; adding their column to the row layout reparents them
// to `w`, which then owns them together with the icon.
QWidget *half(QWidget *parent, const QString &picture, QLabel *label, QLabel *value)
{
    auto *w = new QWidget(parent);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(14, 0, 8, 0);
    row->setSpacing(10);
    auto *icon = new QLabel(w);
    const qreal dpr = w->devicePixelRatioF();
    // Scaled in device pixels and then tagged with the ratio, so a square icon stays 34 logical
    // pixels wide: at a ratio of 1.5 it holds 51 pixels.
    QPixmap pm = QPixmap(picture).scaled(QSize(34, 34) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pm.setDevicePixelRatio(dpr);
    icon->setPixmap(pm);
    icon->setFixedSize(34, 34);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addStretch();
    texts->addWidget(label);
    texts->addWidget(value);
    texts->addStretch();
    row->addLayout(texts, 1);
    return w;
}

} // namespace

Ratebox::Ratebox(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("rateBox"));
    setStyleSheet(QStringLiteral("QFrame#rateBox{background:rgba(255,255,255,0.92);border-radius:14px;}"
                                 "QLabel{background:transparent;}"));
    setFixedHeight(62);

    m_downLabel = new QLabel(this);
    m_downLabel->setStyleSheet(QStringLiteral("color:#8F959E;font-size:12px;"));
    m_downValue = new QLabel(this);
    m_downValue->setObjectName(QStringLiteral("rateDown"));
    m_downValue->setStyleSheet(QStringLiteral("color:#1F2329;font-size:16px;font-weight:600;"));
    m_upLabel = new QLabel(this);
    m_upLabel->setStyleSheet(m_downLabel->styleSheet());
    m_upValue = new QLabel(this);
    m_upValue->setObjectName(QStringLiteral("rateUp"));
    m_upValue->setStyleSheet(m_downValue->styleSheet());

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(0);
    row->addWidget(half(this, QStringLiteral(":/assets/images/rate_down.png"), m_downLabel, m_downValue), 1);
    auto *divider = new QFrame(this);
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("background:#E5E7EB;border:none;"));
    row->addWidget(divider);
    row->addWidget(half(this, QStringLiteral(":/assets/images/rate_up.png"), m_upLabel, m_upValue), 1);

    setRates(0, 0);
    retranslate(true);
}

// Upload comes first in the arguments although download is shown on the left; both are qint64, so
// a swapped call would still compile.
void Ratebox::setRates(qint64 upRate, qint64 downRate)
{
    m_downValue->setText(formatted(double(downRate)));
    m_upValue->setText(formatted(double(upRate)));
}

void Ratebox::retranslate(bool zh)
{
    m_downLabel->setText(zh ? QStringLiteral("下载速率") : QStringLiteral("Down"));
    m_upLabel->setText(zh ? QStringLiteral("上传速率") : QStringLiteral("Up"));
}

Rate Ratebox::byteProcess(double rate)
{
    static const std::array<QString, 4> units{QStringLiteral("b/s"), QStringLiteral("Kb/s"), QStringLiteral("Mb/s"),
                                              QStringLiteral("Gb/s")};
    // The negated test sends NaN here too, along with zero and negative rates.
    if (!(rate > 0))
        return {QStringLiteral("0.0"), units[0]};
    std::size_t unit = 0;
    // 1536 is divided once and gives 1.5 with Kb/s. The second condition stops at the last unit,
    // so beyond it only the number grows.
    while (rate > 1024 && unit + 1 < units.size()) {
        rate /= 1024;
        ++unit;
    }
    return {QString::number(rate, 'f', 1), units[unit]};
}

QString Ratebox::formatted(double rate)
{
    const Rate r = byteProcess(rate);
    return r.value + r.unit;
}

} // namespace corvanet

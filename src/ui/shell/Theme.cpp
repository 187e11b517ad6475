#include "ui/shell/Theme.h"

#include <QApplication>

namespace corvanet {
namespace {

// A tone of the seed's hue at the given lightness (0..100).
QColor tone(int lightness, double chroma = 1.0)
{
    const QColor seed = kThemeSeed.toHsl();
    const int sat = int(seed.hslSaturation() * chroma);
    return QColor::fromHsl(seed.hslHue(), std::clamp(sat, 0, 255), std::clamp(lightness * 255 / 100, 0, 255));
}

} // namespace

QPalette appTheme(bool dark)
{
    QPalette p;
    const QColor primary = dark ? tone(80) : tone(40);
    const QColor onPrimary = dark ? tone(20) : QColor(Qt::white);
    const QColor surface = dark ? tone(6, 0.08) : tone(98, 0.08);
    const QColor surfaceHigh = dark ? tone(12, 0.08) : QColor(Qt::white);
    const QColor onSurface = dark ? tone(90, 0.08) : tone(10, 0.08);
    const QColor muted = dark ? tone(60, 0.1) : tone(45, 0.1);
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::WindowText, onSurface);
    p.setColor(QPalette::Base, surfaceHigh);
    p.setColor(QPalette::AlternateBase, dark ? tone(17, 0.08) : tone(94, 0.08));
    p.setColor(QPalette::Text, onSurface);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Button, dark ? tone(17, 0.1) : tone(94, 0.1));
    p.setColor(QPalette::ButtonText, onSurface);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, onPrimary);
    p.setColor(QPalette::Link, primary);
    p.setColor(QPalette::ToolTipBase, surfaceHigh);
    p.setColor(QPalette::ToolTipText, onSurface);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted);
    return p;
}

bool isDarkPalette(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

void installAppTheme(QApplication &)
{
    // Until now the application palette is the desktop's own: its lightness
    // tells whether the desktop runs a dark scheme.
    QApplication::setPalette(appTheme(isDarkPalette(QApplication::palette())));
}

} // namespace corvanet

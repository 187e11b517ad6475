/*
 * Derives a light or dark palette from one seed colour and keeps the application on the one that
 * matches the desktop. ThemeFollower reads the desktop's palette, judges it by its window colour
 * and installs appTheme. Later theme or palette events lead back to the same step through a
 * zero-delay timer. Two flags hold this together: one ignores events caused by its own palette
 * changes, the other merges a burst into one update.
 */
#include "ui/shell/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace corvanet {
namespace {

// A tone of the seed's hue at the given lightness (0..100).
QColor tone(int lightness, double chroma = 1.0)
{
    const QColor seed = kThemeSeed.toHsl();
    const int sat = int(seed.hslSaturation() * chroma);
    // Lightness is scaled from percent to 0..255 in integers, so 98 gives 98 * 255 / 100 = 249; a
    // chroma of 0.08 leaves a nearly grey tint.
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
    // The calls above set a role for all colour groups, so the disabled colours must come after
    // them or be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted);
    return p;
}

bool isDarkPalette(const QPalette &palette)
{
    // Lightness runs from 0 to 255; the theme's own window colours give about 15 when dark and 249
    // when light.
    return palette.color(QPalette::Window).lightness() < 128;
}

QPalette desktopPalette()
{
    // The application palette is resolved over the desktop's: one that sets
    // no role of its own is the desktop's as it is now.
    const QPalette theme = QApplication::palette();
    QPalette none = theme;
    none.setResolveMask(0);
    QApplication::setPalette(none);
    const QPalette desktop = QApplication::palette();
    QApplication::setPalette(theme);
    return desktop;
}

ThemeFollower::ThemeFollower(QApplication &app, DesktopPalette desktop) : QObject(&app), m_desktop(std::move(desktop))
{
    apply();
    // A filter on the application sees the events of every object in its thread, so eventFilter
    // has to choose by type and receiver.
    app.installEventFilter(this);
}

bool ThemeFollower::eventFilter(QObject *watched, QEvent *event)
{
    const bool themeChanged = event->type() == QEvent::ThemeChange;
    const bool paletteChanged = event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance();
    if ((themeChanged || paletteChanged) && !m_applying && !m_pending) {
        // A switch reaches every window: look at the desktop once, after all of them.
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            apply();
        });
    }
    return QObject::eventFilter(watched, event);
}

void ThemeFollower::apply()
{
    m_applying = true;
    // Read while m_applying is set, because desktopPalette itself swaps the application palette
    // twice and would otherwise schedule another apply, over and over.
    m_dark = isDarkPalette(m_desktop());
    QApplication::setPalette(appTheme(m_dark));
    m_applying = false;
}

void installAppTheme(QApplication &app)
{
    // The follower is a direct child of the application, which both owns it and lets a second call
    // find it.
    if (!app.findChild<ThemeFollower *>(QString(), Qt::FindDirectChildrenOnly))
        new ThemeFollower(app);
}

} // namespace corvanet

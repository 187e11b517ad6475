#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>

#include <functional>

class QApplication;

namespace corvanet {

// The seed of the application's colour scheme (deep purple).
inline const QColor kThemeSeed = QColor(0x67, 0x3A, 0xB7);

// The palette derived from the seed, light or dark. Screens set their own
// colours; this matters only where a control keeps the defaults.
QPalette appTheme(bool dark);

// Whether a palette of the desktop is a dark one.
bool isDarkPalette(const QPalette &palette);

// The palette the desktop gives the application now, read from under the
// theme (which stays installed).
QPalette desktopPalette();

// Keeps the application's palette the theme, light or dark as the desktop
// is, also when the desktop switches while the client runs. Qt 6.4 has no
// colour-scheme signal: a switch shows as a theme change or a change of the
// application palette, after which the desktop's palette is read again.
class ThemeFollower : public QObject {
    Q_OBJECT
public:
    using DesktopPalette = std::function<QPalette()>;

    // Applies the theme at once. `desktop` replaces desktopPalette() (tests).
    explicit ThemeFollower(QApplication &app, DesktopPalette desktop = &desktopPalette);

    bool isDark() const { return m_dark; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();

    DesktopPalette m_desktop;
    bool m_dark = false;
    bool m_applying = false; // our own palette changes are not the desktop's
    bool m_pending = false;
};

// Applies the theme to the application and keeps it following the desktop
// (one follower for the application, however often this is called).
void installAppTheme(QApplication &app);

} // namespace corvanet

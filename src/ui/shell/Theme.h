#pragma once

#include <QColor>
#include <QPalette>

class QApplication;

namespace corvanet {

// The seed of the application's colour scheme (deep purple).
inline const QColor kThemeSeed = QColor(0x67, 0x3A, 0xB7);

// The palette derived from the seed, light or dark. Screens set their own
// colours; this matters only where a control keeps the defaults.
QPalette appTheme(bool dark);

// Whether a palette of the desktop is a dark one.
bool isDarkPalette(const QPalette &palette);

// Applies the theme to the application, light or dark as the desktop is at
// start (Qt 6.4 reports no later change of the desktop's scheme).
void installAppTheme(QApplication &app);

} // namespace corvanet

/*
 * Turns design sizes into window pixels through two factors fixed at construction, rounding to the
 * nearest integer.
 */
#include "ui/shell/Scale.h"

#include "ui/shell/MainWindow.h"

#include <algorithm>
#include <cmath>

namespace corvanet {

Scale::Scale() : Scale(QSize(MainWindow::kWidth, MainWindow::kHeight)) {}

// Heights below 700 count as 700: a 390 x 600 window gives 700 / 844, so hi(100) is 83.
Scale::Scale(QSize window)
    : m_wf(double(window.width()) / kDesignWidth),
      m_hf(double(std::max(window.height(), kMinHeight)) / kDesignHeight)
{
}

int Scale::wi(double designWidth) const
{
    return int(std::lround(w(designWidth)));
}

int Scale::hi(double designHeight) const
{
    return int(std::lround(h(designHeight)));
}

int Scale::spi(double designFontSize) const
{
    return int(std::lround(sp(designFontSize)));
}

} // namespace corvanet

#pragma once

#include <QSize>

namespace corvanet {

// Sizes of the design (390 x 844) mapped to the window: widths and font
// sizes scale by width / 390, heights by max(height, 700) / 844.
class Scale {
public:
    static constexpr int kDesignWidth = 390;
    static constexpr int kDesignHeight = 844;
    static constexpr int kMinHeight = 700;

    // The application's fixed window (400 x 700) by default.
    Scale();
    explicit Scale(QSize window);

    double w(double designWidth) const { return designWidth * m_wf; }
    double h(double designHeight) const { return designHeight * m_hf; }
    double sp(double designFontSize) const { return designFontSize * m_wf; }
    int wi(double designWidth) const;
    int hi(double designHeight) const;
    int spi(double designFontSize) const;

    double widthFactor() const { return m_wf; }
    double heightFactor() const { return m_hf; }

private:
    double m_wf;
    double m_hf;
};

} // namespace corvanet

#pragma once

#include "core/tunnel/VpnTypes.h"

#include <QFrame>

class QLabel;

namespace corvanet {

// The current download and upload rates, side by side with a thin divider.
class Ratebox : public QFrame {
    Q_OBJECT
public:
    explicit Ratebox(QWidget *parent = nullptr);

    // Rates as the core reports them (whole numbers per second).
    void setRates(qint64 upRate, qint64 downRate);
    // zh: the labels in Chinese.
    void retranslate(bool zh);

    // One rate with one decimal in the largest unit it exceeds:
    // b/s, Kb/s, Mb/s, Gb/s in steps of 1024 (exactly 1024 stays below).
    static Rate byteProcess(double rate);
    // value directly followed by unit: "1.5Kb/s".
    static QString formatted(double rate);

private:
    QLabel *m_downLabel;
    QLabel *m_downValue;
    QLabel *m_upLabel;
    QLabel *m_upValue;
};

} // namespace corvanet

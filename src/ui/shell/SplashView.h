#pragma once

#include <QWidget>

namespace corvanet {

// Blank page with the logo, shown until the preference store is open.
class SplashView : public QWidget {
    Q_OBJECT
public:
    explicit SplashView(QWidget *parent = nullptr);
};

} // namespace corvanet

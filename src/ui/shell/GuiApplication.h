#pragma once

#include <QApplication>

#include <functional>

namespace corvanet {

// QApplication that turns an exception escaping an event handler or slot into
// a reported error instead of ending the process.
class GuiApplication : public QApplication {
public:
    GuiApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;

    // Receives the text of every escaped exception.
    static void setErrorSink(std::function<void(const QString &)> sink);
};

} // namespace corvanet

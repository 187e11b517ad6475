/*
 * Wraps Qt's event delivery in a try block and passes the text of an escaped exception to one
 * process-wide sink.
 */
#include "ui/shell/GuiApplication.h"

#include <cstdio>
#include <exception>

namespace corvanet {
namespace {
std::function<void(const QString &)> &sink()
{
    // Built on first use, so a sink can be set before the application object exists.
    static std::function<void(const QString &)> s;
    return s;
}
} // namespace

GuiApplication::GuiApplication(int &argc, char **argv) : QApplication(argc, argv) {}

void GuiApplication::setErrorSink(std::function<void(const QString &)> s)
{
    sink() = std::move(s);
}

bool GuiApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &err) {
        if (sink())
            sink()(QString::fromUtf8(err.what()));
        else
            std::fprintf(stderr, "uncaught: %s\n", err.what());
    } catch (...) {
        if (sink())
            sink()(QStringLiteral("unknown exception"));
    }
    // An event whose handler threw is reported as not handled.
    return false;
}

} // namespace corvanet

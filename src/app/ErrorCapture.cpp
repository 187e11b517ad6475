/*
 * Sends Qt's critical and fatal messages and std::terminate to one process-wide logger. The first
 * install with a logger puts both handlers in place; later calls merely swap the pointer the
 * handlers read. Lesser messages, and those arriving while no logger is set, pass on to the Qt
 * handler that was active before.
 */
#include "app/ErrorCapture.h"

#include "core/logging/AppLogger.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace corvanet {
namespace {

std::atomic<AppLogger *> g_logger{nullptr};
QtMessageHandler g_previous = nullptr;
bool g_installed = false;
// Per thread, so a report under way in one thread does not divert a critical message raised in
// another.
thread_local bool g_inHandler = false;

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    AppLogger *logger = g_logger.load();
    // A report that itself raises a message must not loop.
    if ((type == QtCriticalMsg || type == QtFatalMsg) && logger && !g_inHandler) {
        g_inHandler = true;
        const QString where = context.file ? QStringLiteral("%1:%2").arg(QString::fromUtf8(context.file)).arg(context.line)
                                           : QString();
        logger->reportError(message, where.isEmpty() ? std::nullopt : std::optional<QString>(where));
        g_inHandler = false;
        if (type == QtFatalMsg)
            std::abort();
        return;
    }
    if (g_previous)
        g_previous(type, context, message);
}

[[noreturn]] void terminateHandler()
{
    AppLogger *logger = g_logger.load();
    QString what = QStringLiteral("terminate called");
    // The exception's type can be told only by rethrowing it here; a terminate without an active
    // exception keeps the text above.
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &err) {
            what = QString::fromUtf8(err.what());
        } catch (...) {
            what = QStringLiteral("unknown exception");
        }
    }
    if (logger)
        logger->reportError(what);
    else
        std::fprintf(stderr, "%s\n", qPrintable(what));
    std::abort();
}

} // namespace

void installErrorCapture(AppLogger *logger)
{
    g_logger.store(logger);
    // Passing nullptr leaves installed handlers in place; installing twice would make g_previous
    // point at messageHandler itself and recurse.
    if (logger && !g_installed) {
        g_installed = true;
        g_previous = qInstallMessageHandler(messageHandler);
        std::set_terminate(terminateHandler);
    }
}

} // namespace corvanet

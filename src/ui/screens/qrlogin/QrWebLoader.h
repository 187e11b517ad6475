#pragma once

#include "ui/screens/qrlogin/QrWebRuntime.h"

#include <QString>

#include <functional>

namespace corvanet {

class AppLogger;
class SystemPaths;

// The outcome of looking for the web engine: the runtime, or why there is none.
struct QrWebRuntimeLoad {
    QrWebRuntime *runtime = nullptr; // lives until the process ends
    QString error;
};

// Where the QR login screen gets its web engine from (tests hand in a fake).
using QrWebRuntimeSource = std::function<QrWebRuntimeLoad()>;

// Loads the web engine plugin at first use. Qt WebEngine wants two things
// that a plain Qt Widgets client does not do at start, because they cost
// time and memory: OpenGL contexts shared between windows (and the shared
// context behind them), and, for a process running as root, Chromium's
// sandbox switched off (Chromium refuses to start as root with it). Both are
// done here, right before the plugin loads, so the client's start pays
// nothing for the web view.
namespace qrweb {

// "<application folder>/plugins".
QString pluginDir(const SystemPaths &paths);
// The plugin's file in `dir`.
QString pluginFile(const QString &dir);

// Sets up shared OpenGL contexts if the application did not at start.
// Idempotent. Where the platform has no OpenGL the engine draws in software.
void prepareSharedGl();
// True when Chromium's sandbox must be switched off: only for root. The
// decision is applied (through the environment the engine reads at start)
// and logged the first time.
bool applySandboxPolicy(AppLogger &logger, bool runningAsRoot);

// Prepares the process and loads the plugin from `dir`; the error text says
// what failed (the log gets it too).
QrWebRuntimeLoad loadRuntime(const QString &dir, AppLogger &logger);

// The production source: the plugin beside the executable.
QrWebRuntimeSource pluginSource(const SystemPaths &paths, AppLogger &logger);

} // namespace qrweb
} // namespace corvanet

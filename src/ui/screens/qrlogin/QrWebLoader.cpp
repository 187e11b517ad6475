#include "ui/screens/qrlogin/QrWebLoader.h"

#include "core/logging/AppLogger.h"
#include "platform/ProcessIdentity.h"
#include "platform/SystemPaths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPluginLoader>
#include <QtGui/qtguiglobal.h>
#if QT_CONFIG(opengl)
#include <QOpenGLContext>
#endif

#include <cstdio>

// QtGui's setter of the process-wide shared context. QGuiApplication calls it
// at start when Qt::AA_ShareOpenGLContexts is set; we make the same call at
// first use instead (it is exported, but declared only in a private header).
#if QT_CONFIG(opengl)
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
#endif

namespace corvanet::qrweb {

namespace {
const char kSandboxVariable[] = "QTWEBENGINE_DISABLE_SANDBOX";
}

QString pluginDir(const SystemPaths &paths)
{
    return paths.applicationDir() + QStringLiteral("/plugins");
}

QString pluginFile(const QString &dir)
{
#ifdef Q_OS_WIN
    return dir + QStringLiteral("/corvanet_qrweb.dll");
#else
    return dir + QStringLiteral("/libcorvanet_qrweb.so");
#endif
}

void prepareSharedGl()
{
#if !QT_CONFIG(opengl)
    // A Qt without OpenGL (the Windows build here) has no web view to share with.
#else
    if (QOpenGLContext::globalShareContext())
        return;
    {
        // Qt warns that the attribute belongs before the application's start;
        // setting it late is the point here, so that one warning is dropped.
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (text.contains(QLatin1String("must be set before QCoreApplication is created")))
                return;
            if (previous)
                previous(type, context, text);
            else
                std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
        });
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        qInstallMessageHandler(previous);
    }
    auto *shared = new QOpenGLContext(QCoreApplication::instance());
    // Without OpenGL (the offscreen platform, for one) create() fails; the
    // engine then draws in software, but it still needs the object.
    shared->create();
    qt_gl_set_global_share_context(shared);
#endif
}

bool applySandboxPolicy(AppLogger &logger, bool asRoot)
{
    if (!asRoot)
        return false;
    if (qgetenv(kSandboxVariable) != "1") {
        qputenv(kSandboxVariable, "1");
        logger.i(QStringLiteral("以 root 身份运行：网页视图的 Chromium 沙箱已关闭 (running as root: the web view's "
                                "Chromium sandbox is off)"));
    }
    return true;
}

QrWebRuntimeLoad loadRuntime(const QString &dir, AppLogger &logger)
{
    QrWebRuntimeLoad out;
    const QString file = pluginFile(dir);
    if (!QFileInfo::exists(file)) {
        out.error = QStringLiteral("no web view plugin at ") + file;
    } else {
        prepareSharedGl();
        applySandboxPolicy(logger, runningAsRoot());
        QPluginLoader loader(file);
        QObject *root = loader.instance();
        out.runtime = qobject_cast<QrWebRuntime *>(root);
        if (!out.runtime)
            out.error = root ? QStringLiteral("the plugin is not a web view runtime: ") + file : loader.errorString();
    }
    if (!out.runtime)
        logger.i(QStringLiteral("网页视图组件不可用: ") + out.error);
    return out;
}

QrWebRuntimeSource pluginSource(const SystemPaths &paths, AppLogger &logger)
{
    const QString dir = pluginDir(paths);
    return [dir, &logger] { return loadRuntime(dir, logger); };
}

} // namespace corvanet::qrweb

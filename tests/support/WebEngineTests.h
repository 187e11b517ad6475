#pragma once

// For tests that start the real web engine (Chromium through the plugin).

#include "support/TestEnv.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include <unistd.h>

namespace corvanet::test {

// Temporary folders below `root`, with the profile folder (where the web
// engine keeps its data) somewhere else.
class ProfileAt final : public SystemPaths {
public:
    ProfileAt(QString root, QString profile, QString applicationDir = {})
        : m_temp(std::move(root)), m_profile(std::move(profile))
    {
        if (!applicationDir.isEmpty())
            m_temp.setApplicationDir(applicationDir);
    }
    QString documentsDir() const override { return m_temp.documentsDir(); }
    QString appDataDir() const override { return m_temp.appDataDir(); }
    std::optional<QString> userProfileDir() const override { return m_profile; }
    QString applicationDir() const override { return m_temp.applicationDir(); }

private:
    TempSystemPaths m_temp;
    QString m_profile;
};

// For tests that start Chromium: its files (below HOME and the XDG folders)
// go to `home`, and unless the caller set QTWEBENGINE_CHROMIUM_FLAGS it runs
// without GPU (none here) and, as root (CI), without its sandbox. Call
// before the QApplication exists.
inline void prepareWebEngineTests(const QString &home)
{
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = home + QLatin1Char('/') + QString::fromLatin1(name).toLower();
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(name, path.toLocal8Bit());
    }
    // A run under a display with OpenGL (xvfb-run) may set its own flags.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", ::geteuid() == 0 ? "--no-sandbox --disable-gpu" : "--disable-gpu");
}

inline QString webEnginePluginDir()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/plugins");
}

} // namespace corvanet::test

// The runner of a test class that starts Chromium: its files go to a temporary home.
#define CORVANET_WEBENGINE_TEST_MAIN(TestClass)                                                                        \
    CORVANET_TEST_RUNNER(TestClass, QTemporaryDir home; corvanet::test::prepareWebEngineTests(home.path());            \
                         QApplication app(argc, argv);)

#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

// Set by the devkit's CMake target; empty when the devkit is not built.
#ifndef CORVANET_DEVSERVER_PATH
#define CORVANET_DEVSERVER_PATH ""
#define CORVANET_DEVSERVER_SEED ""
#endif

namespace corvanet::test {

// corvanet-devserver as a child process: free ports, a temporary data folder,
// stopped when the object goes.
class DevServer {
public:
    DevServer() = default;
    DevServer(const DevServer &) = delete;
    ~DevServer()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }

    static bool available() { return !QStringLiteral(CORVANET_DEVSERVER_PATH).isEmpty(); }

    // Starts and waits for the ready file; false (with the output kept) when
    // the process ends first or never gets ready.
    bool start(const QString &seedPath = QStringLiteral(CORVANET_DEVSERVER_SEED), const QStringList &extra = {})
    {
        m_proc.setProgram(QStringLiteral(CORVANET_DEVSERVER_PATH));
        QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), m_dir.path(),
                         QStringLiteral("--seed"), seedPath};
        // Real WireGuard peers only for the tests that ask for them: the rest
        // run against the stand-in core, several servers at a time.
        if (!extra.contains(QStringLiteral("--tunnel")))
            args << QStringLiteral("--tunnel") << QStringLiteral("off");
        m_proc.setArguments(args + extra);
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start();
        const QString readyPath = m_dir.filePath(QStringLiteral("ready.json"));
        if (!QTest::qWaitFor([&] { return QFile::exists(readyPath) || m_proc.state() == QProcess::NotRunning; },
                             30000))
            return false;
        QFile f(readyPath);
        if (m_proc.state() == QProcess::NotRunning || !f.open(QIODevice::ReadOnly))
            return false;
        ready = QJsonDocument::fromJson(f.readAll()).object();
        return !ready.isEmpty();
    }

    // SIGTERM; true when the server stopped by itself with exit code 0.
    bool stop()
    {
        m_proc.terminate();
        return m_proc.waitForFinished(10000) && m_proc.exitStatus() == QProcess::NormalExit && m_proc.exitCode() == 0;
    }

    QString output()
    {
        m_log += QString::fromUtf8(m_proc.readAll());
        return m_log;
    }
    QProcess &process() { return m_proc; }
    QString dataPath(const QString &name) const { return m_dir.filePath(name); }
    QString apiHost() const { return ready.value(QStringLiteral("apiHost")).toString(); }
    QString caFile() const { return ready.value(QStringLiteral("caCertificate")).toString(); }

    // The "data" of an admin hook ("allocations", "handshakes", ...); null when it does not answer.
    QJsonValue admin(const QString &hook)
    {
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/devkit/admin/%2")
                                         .arg(ready.value(QStringLiteral("port")).toInt())
                                         .arg(hook)));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromPath(caFile()));
        request.setSslConfiguration(ssl);
        QNetworkReply *reply = nam.get(request);
        const bool done = QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
        const QJsonValue data =
            done ? QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("data")) : QJsonValue();
        delete reply;
        return data;
    }

    // Sessions the access servers still hold for `vpnUserName`.
    int sessionsOf(const QString &vpnUserName)
    {
        int n = 0;
        for (const auto value : admin(QStringLiteral("allocations")).toArray())
            n += value.toObject().value(QStringLiteral("username")).toString() == vpnUserName;
        return n;
    }

    QJsonObject ready;

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
    QString m_log;
};

} // namespace corvanet::test

#pragma once

#include <QThreadPool>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace corvanet {

class AppLogger;
class CodeTrust;
class InstallerRunner;
class SystemPaths;
class UpdateModalState;
struct Timing;

// The self-update: download the package archive into the "Corvanet" folder
// of the documents folder, unpack it there, check the installer package's
// signature, run the installer and end the client.
class UpdateInstaller : public QObject {
    Q_OBJECT
public:
    // Ends the process (production: the event loop returns the code).
    using ExitFunction = std::function<void(int code)>;
    // TLS settings of the download (the system roots plus the build's extra CAs).
    using SslProvider = std::function<QSslConfiguration()>;

    static inline const QString kFolderName = QStringLiteral("Corvanet");

    UpdateInstaller(const SystemPaths &paths, const CodeTrust &codeTrust, InstallerRunner &installer,
                    AppLogger &logger, const Timing &timing, SslProvider ssl, QObject *parent = nullptr);
    ~UpdateInstaller() override;

    void setExitFunction(ExitFunction exit) { m_exit = std::move(exit); }

    // The documents folder + "/Corvanet"; empty when there is no documents folder.
    QString downloadDir() const;
    // An update is running (download, unpacking or installer).
    bool isBusy() const { return m_busy; }

    // The whole update for the package address. A press while one runs is
    // ignored. Returns when the download failed, the package is not trusted,
    // or (after the exit function) the installer has ended. Throws
    // std::runtime_error when unpacking fails or the installer cannot start.
    QCoro::Task<> updateAppEx(QString fileUrl, std::shared_ptr<UpdateModalState> state);

    // Downloads the address into downloadDir(), reporting progress to `state`.
    // Yields the file's path; nothing when the address has no file name or
    // the download failed in any way (including receiving nothing for
    // Timing::downloadStall).
    QCoro::Task<std::optional<QString>> downloadWindows(QString fileUrl, std::shared_ptr<UpdateModalState> state);

    // The address's part after its last "/" (query included); empty for an
    // empty address, one ending in "/", and the names "." and "..".
    static QString getFlieName(const QString &fileUrl);

    // Unpacks every entry in archive order below `unpackDir` (folders created,
    // existing files replaced, entries that would land outside skipped) and
    // yields the path of the last unpacked file whose name contains
    // `packageSuffix`, or "" when none does. Throws std::runtime_error when the
    // archive cannot be read or an entry cannot be written ("Cannot create
    // file <path>").
    static QString unzipFile(const QString &archivePath, const QString &unpackDir, const QString &packageSuffix);

private:
    const SystemPaths &m_paths;
    const CodeTrust &m_codeTrust;
    InstallerRunner &m_installer;
    AppLogger &m_logger;
    const Timing &m_timing;
    SslProvider m_ssl;
    ExitFunction m_exit;
    std::unique_ptr<QNetworkAccessManager> m_network;
    bool m_busy = false;
    // Cleared when the installer goes away, so a transfer ended by the
    // manager's teardown touches nothing of it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Unpacks and checks the package off the GUI thread. Declared last, so it
    // is the first to go and its destructor waits for a running job.
    QThreadPool m_workers;
};

} // namespace corvanet

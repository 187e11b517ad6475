#pragma once

#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QTemporaryDir;

namespace corvanet {

class AppLogger;
class CodeTrust;
class InstallerRunner;
class SystemPaths;
class UpdateModalState;
struct Timing;

// The self-update: download the package archive into a private folder of
// its own (owner-only, below updatesDir(), never the documents folder where
// the logs are), unpack it there, check the installer package's signature,
// run the installer on the file that was checked and end the client. The
// folder goes when the update ends.
class UpdateInstaller : public QObject {
    Q_OBJECT
public:
    // Ends the process (production: the event loop returns the code).
    using ExitFunction = std::function<void(int code)>;
    // TLS settings of the download (the system roots plus the build's extra CAs).
    using SslProvider = std::function<QSslConfiguration()>;

    // An archive whose entries add up to more than this is not unpacked.
    static constexpr qint64 kMaxUnpackedBytes = qint64(512) * 1024 * 1024;
    // A download is stopped once it passes this (a wrong address must not fill the disk).
    static constexpr qint64 kMaxDownloadBytes = kMaxUnpackedBytes;

    UpdateInstaller(const SystemPaths &paths, const CodeTrust &codeTrust, InstallerRunner &installer,
                    AppLogger &logger, const Timing &timing, SslProvider ssl, QObject *parent = nullptr);
    ~UpdateInstaller() override;

    void setExitFunction(ExitFunction exit) { m_exit = std::move(exit); }

    // The application-data folder + "/updates", which holds each update's
    // private folder; empty when there is no application-data folder.
    QString updatesDir() const;
    // An update is running (download, unpacking or installer).
    bool isBusy() const { return m_busy; }
    // Whether this build can install an update at all: a build without a
    // publisher key trusts no package, so it only tells the user where the
    // new version is.
    bool canUpdateItself() const;

    // The whole update for the package address. A press while one runs is
    // ignored, and so is any press when the build cannot update itself
    // (nothing is downloaded). Returns when the download failed, the package is not trusted,
    // or (after the exit function) the installer has ended. Throws
    // std::runtime_error when unpacking fails or the installer cannot start.
    QCoro::Task<> updateAppEx(QString fileUrl, std::shared_ptr<UpdateModalState> state);

    // Downloads the address into `folder` (created when missing), reporting
    // progress to `state`. Yields the file's path; nothing when the address
    // has no file name or the download failed in any way (including an empty
    // `folder`, receiving nothing for Timing::downloadStall, and a package
    // announced or received beyond `maxBytes`: then no part of it is kept).
    QCoro::Task<std::optional<QString>> downloadWindows(QString fileUrl, QString folder,
                                                        std::shared_ptr<UpdateModalState> state,
                                                        qint64 maxBytes = kMaxDownloadBytes);

    // The address's part after its last "/" (query included); empty for an
    // empty address, one ending in "/", and the names "." and "..".
    static QString getFlieName(const QString &fileUrl);
    // The file a download of the address writes: <folder>/<file name>, whatever
    // the name starts with; empty when the address has no file name or there
    // is no folder.
    static QString downloadPath(const QString &folder, const QString &fileUrl);

    // Unpacks every entry in archive order below `unpackDir` (folders created,
    // existing files replaced, entries that would land outside skipped) and
    // yields the path of the last unpacked file whose name ends with
    // `packageSuffix` (in any case), or "" when none does: "p.deb.sig" is
    // never the package. Throws std::runtime_error when the archive cannot be
    // read, an entry cannot be written ("Cannot create file <path>"), or its
    // entries add up to more than `maxBytes` ("Archive unpacks to more
    // than ..."), whether their sizes say so or their contents do.
    // A file name as libzip takes it: UTF-8 on Windows (the ANSI code page
    // cannot hold every profile path, C:\Users\张三 on a Western system),
    // the file system's encoding elsewhere.
    static QByteArray zipFileName(const QString &path);
    static QString unzipFile(const QString &archivePath, const QString &unpackDir, const QString &packageSuffix,
                             qint64 maxBytes = kMaxUnpackedBytes);

private:
    // A new owner-only folder below updatesDir(), removed with the object;
    // folders left by an update that never ended go first. Null when it
    // cannot be made.
    std::unique_ptr<QTemporaryDir> makeWorkFolder() const;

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

#include "core/update/UpdateInstaller.h"

#include "core/logging/AppLogger.h"
#include "core/update/UpdateModalState.h"
#include "core/util/Timing.h"
#include "platform/CodeTrust.h"
#include "platform/InstallerRunner.h"
#include "platform/SystemPaths.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <zip.h>

#include <exception>
#include <stdexcept>

namespace corvanet {
namespace {

struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};

// Shared between one transfer's signal handlers and the coroutine waiting for it.
struct TransferWatch {
    bool stalled = false;
    bool writeFailed = false;
    bool tooLarge = false;
    qint64 received = 0;
};

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// Whether `path` lies strictly below `root` (both cleaned, absolute).
bool isInside(const QString &root, const QString &path)
{
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix) && path.size() > prefix.size();
}

struct ZipCloser {
    void operator()(zip_t *z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};

} // namespace

UpdateInstaller::UpdateInstaller(const SystemPaths &paths, const CodeTrust &codeTrust, InstallerRunner &installer,
                                 AppLogger &logger, const Timing &timing, SslProvider ssl, QObject *parent)
    : QObject(parent), m_paths(paths), m_codeTrust(codeTrust), m_installer(installer), m_logger(logger),
      m_timing(timing), m_ssl(std::move(ssl)), m_exit([](int code) { QCoreApplication::exit(code); }),
      m_network(std::make_unique<QNetworkAccessManager>())
{
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

UpdateInstaller::~UpdateInstaller()
{
    *m_alive = false;
    m_network.reset();
}

QString UpdateInstaller::updatesDir() const
{
    const QString appData = m_paths.appDataDir();
    if (appData.isEmpty())
        return {};
    return QDir(appData).filePath(QStringLiteral("updates"));
}

std::unique_ptr<QTemporaryDir> UpdateInstaller::makeWorkFolder() const
{
    const QString root = updatesDir();
    if (root.isEmpty() || !QDir().mkpath(root))
        return nullptr;
    const QDir dir(root);
    // Only one update runs at a time: any other is what a killed client left.
    const QStringList stale = dir.entryList({QStringLiteral("update-*")},
                                            QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : stale)
        QDir(dir.filePath(name)).removeRecursively();
    // Made like mkdtemp(3): a new folder under an unguessable name, owner-only.
    auto work = std::make_unique<QTemporaryDir>(dir.filePath(QStringLiteral("update-XXXXXX")));
    if (!work->isValid())
        return nullptr;
    return work;
}

QString UpdateInstaller::getFlieName(const QString &fileUrl)
{
    const QString name = fileUrl.mid(fileUrl.lastIndexOf(QLatin1Char('/')) + 1);
    // These would name the folder itself or the one above it.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

QString UpdateInstaller::downloadPath(const QString &folder, const QString &fileUrl)
{
    const QString name = getFlieName(fileUrl);
    if (name.isEmpty() || folder.isEmpty())
        return {};
    // Joined by hand: QDir::filePath takes a name starting with ":" for a
    // resource path and drops the folder.
    return QDir::cleanPath(folder) + QLatin1Char('/') + name;
}

QCoro::Task<std::optional<QString>> UpdateInstaller::downloadWindows(QString fileUrl, QString dir,
                                                                     std::shared_ptr<UpdateModalState> state,
                                                                     qint64 maxBytes)
{
    const QString name = getFlieName(fileUrl);
    if (name.isEmpty())
        co_return std::nullopt;
    const auto alive = m_alive;
    state->startDownload();
    auto failed = [&](const QString &why) -> std::optional<QString> {
        state->endDownload();
        if (*alive)
            m_logger.i(QStringLiteral("更新包下载失败: ") + why);
        return std::nullopt;
    };
    if (dir.isEmpty() || !QDir().mkpath(dir))
        co_return failed(QStringLiteral("cannot create the download folder ") + dir);
    const QString target = downloadPath(dir, fileUrl);

    // Written aside and moved over the target only when complete, so a failed
    // download leaves no half file under the package's name.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        co_return failed(QStringLiteral("cannot create ") + target);

    QNetworkRequest request{QUrl(fileUrl)};
    if (m_ssl)
        request.setSslConfiguration(m_ssl());
    QNetworkReply *reply = m_network->get(request);
    std::unique_ptr<QNetworkReply, DeleteLater> owner(reply);
    auto watch = std::make_shared<TransferWatch>();

    // No overall limit (a slow download may take long), but a transfer that
    // receives nothing for this long has stalled.
    auto *stallTimer = new QTimer(reply);
    stallTimer->setSingleShot(true);
    stallTimer->setInterval(m_timing.downloadStall);
    QObject::connect(stallTimer, &QTimer::timeout, reply, [reply, watch] {
        watch->stalled = true;
        reply->abort();
    });
    // A wrong address must not fill the disk: a size announced above the
    // limit ends the transfer before its body, and so does the body once it
    // passes the limit (a server that announces nothing, or too little).
    const auto stopTooLarge = [reply, watch] {
        watch->tooLarge = true;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    QSaveFile *out = &file;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, watch, out, stallTimer, maxBytes, stopTooLarge] {
        stallTimer->start();
        if (watch->writeFailed || watch->tooLarge)
            return;
        const QByteArray chunk = reply->readAll();
        watch->received += chunk.size();
        if (watch->received > maxBytes) {
            stopTooLarge();
            return;
        }
        if (out->write(chunk) != chunk.size()) {
            watch->writeFailed = true;
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, watch, stallTimer, maxBytes, stopTooLarge] {
        stallTimer->start();
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > maxBytes && !watch->tooLarge)
            stopTooLarge();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [state](qint64 received, qint64 total) {
        state->reportProgress(received, total);
    });
    stallTimer->start();

    co_await reply;
    stallTimer->stop();
    if (!*alive) {
        file.cancelWriting();
        co_return std::nullopt;
    }

    if (watch->tooLarge) {
        file.cancelWriting();
        co_return failed(QStringLiteral("the package is more than %1 bytes").arg(maxBytes));
    }
    if (watch->stalled)
        co_return failed(QStringLiteral("nothing received for %1 ms").arg(m_timing.downloadStall.count()));
    if (watch->writeFailed) {
        file.cancelWriting();
        co_return failed(QStringLiteral("cannot write ") + target + QStringLiteral(": ") + file.errorString());
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        file.cancelWriting();
        co_return failed(reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                  : QStringLiteral("HTTP status %1").arg(status));
    }
    const QByteArray rest = reply->readAll();
    if (watch->received + rest.size() > maxBytes) {
        file.cancelWriting();
        co_return failed(QStringLiteral("the package is more than %1 bytes").arg(maxBytes));
    }
    if (file.write(rest) != rest.size() || !file.commit())
        co_return failed(QStringLiteral("cannot write ") + target + QStringLiteral(": ") + file.errorString());

    state->endDownload();
    co_return target;
}

QByteArray UpdateInstaller::zipFileName(const QString &path)
{
#ifdef Q_OS_WIN
    return path.toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

QString UpdateInstaller::unzipFile(const QString &archivePath, const QString &unpackDir, const QString &packageSuffix,
                                   qint64 maxBytes)
{
    int err = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(zipFileName(archivePath).constData(), ZIP_RDONLY, &err));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, err);
        const QString why = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        fail(QStringLiteral("Cannot open archive ") + archivePath + QStringLiteral(": ") + why);
    }

    const auto tooLarge = [&] {
        fail(QStringLiteral("Archive unpacks to more than %1 bytes: ").arg(maxBytes) + archivePath);
    };
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // What the entries say they hold, before anything is written ...
    qint64 declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            fail(QStringLiteral("Cannot read entry %1 of ").arg(i) + archivePath);
        if (st.size > zip_uint64_t(maxBytes - declared))
            tooLarge();
        declared += qint64(st.size);
    }

    const QString root = QDir::cleanPath(QDir(unpackDir).absolutePath());
    QString package;
    qint64 written = 0; // ... and what they really hold, should they say less
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *rawName = zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!rawName)
            fail(QStringLiteral("Cannot read entry %1 of ").arg(i) + archivePath);
        const QString name = QString::fromUtf8(rawName);
        const bool isFolder = name.endsWith(QLatin1Char('/'));
        const QString target = QDir::cleanPath(root + QLatin1Char('/') + name);
        if (isFolder) {
            if (target != root && !isInside(root, target))
                continue;
            if (!QDir().mkpath(target))
                fail(QStringLiteral("Cannot create folder ") + target);
            continue;
        }
        if (!isInside(root, target))
            continue;

        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            fail(QStringLiteral("Cannot create file ") + target);
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(QStringLiteral("Cannot create file ") + target);
        std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive.get(), zip_uint64_t(i), 0));
        if (!entry)
            fail(QStringLiteral("Cannot read ") + name + QStringLiteral(": ")
                 + QString::fromUtf8(zip_strerror(archive.get())));
        char buffer[64 * 1024];
        for (;;) {
            const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
            if (n < 0)
                fail(QStringLiteral("Cannot read ") + name + QStringLiteral(": ")
                     + QString::fromUtf8(zip_file_strerror(entry.get())));
            if (n == 0)
                break;
            written += n;
            if (written > maxBytes)
                tooLarge();
            if (out.write(buffer, n) != n)
                fail(QStringLiteral("Cannot write file ") + target + QStringLiteral(": ") + out.errorString());
        }
        if (!out.flush())
            fail(QStringLiteral("Cannot write file ") + target + QStringLiteral(": ") + out.errorString());
        // By its ending: a signature "<package>.sig" also contains the suffix.
        if (!packageSuffix.isEmpty() && name.endsWith(packageSuffix, Qt::CaseInsensitive))
            package = target;
    }
    return package;
}

namespace {

// What the worker hands back; an error is rethrown on the GUI thread.
struct Unpacked {
    QString package;
    CodeTrust::Verdict verdict;
    std::exception_ptr error;
};

Unpacked unpackAndVerify(const QString &archivePath, const QString &unpackDir, const QString &packageSuffix,
                         const CodeTrust *trust)
{
    Unpacked out;
    try {
        out.package = UpdateInstaller::unzipFile(archivePath, unpackDir, packageSuffix);
        out.verdict = trust->verify(out.package);
    } catch (...) {
        out.error = std::current_exception();
    }
    return out;
}

} // namespace

bool UpdateInstaller::canUpdateItself() const
{
    return m_codeTrust.canTrustPackages();
}

QCoro::Task<> UpdateInstaller::updateAppEx(QString fileUrl, std::shared_ptr<UpdateModalState> state)
{
    if (m_busy)
        co_return;
    if (!canUpdateItself()) {
        // The package could never pass the check: no download that must fail.
        m_logger.i(QStringLiteral("本版本未配置更新发布者公钥，不能自动更新，请手动下载安装: ") + fileUrl);
        co_return;
    }
    m_busy = true;
    const auto alive = m_alive;
    // Cleared on every way out, exceptions included, unless the installer is gone.
    struct Release {
        std::shared_ptr<bool> alive;
        bool &busy;
        ~Release()
        {
            if (*alive)
                busy = false;
        }
    } release{alive, m_busy};

    // Everything of this update lives in a folder only this user can enter,
    // so the package that passed the check is the one the installer reads.
    // Removed on every way out (after the installer has ended).
    const std::unique_ptr<QTemporaryDir> work = makeWorkFolder();
    const QString workDir = work ? work->path() : QString();
    const std::optional<QString> archive = co_await downloadWindows(fileUrl, workDir, state);
    if (!archive || !*alive)
        co_return;

    // Unpacking and the signature check read and write the whole package,
    // so a worker does them; their failures surface here as before. The
    // package goes to a folder of its own: no entry can replace the archive.
    const QString unpackDir = QDir(workDir).filePath(QStringLiteral("package"));
    QFuture<Unpacked> job = QtConcurrent::run(&m_workers, &unpackAndVerify, *archive, unpackDir,
                                              m_installer.packageSuffix(), &m_codeTrust);
    const Unpacked unpacked = co_await job;
    if (!*alive)
        co_return;
    if (unpacked.error)
        std::rethrow_exception(unpacked.error);
    if (!unpacked.verdict.trusted) {
        m_logger.i(QStringLiteral("更新包签名校验失败，不安装: ") + unpacked.verdict.reason);
        co_return;
    }
    const QString package = unpacked.package;
    m_logger.i(QStringLiteral("启动安装程序: ") + package);
    co_await m_installer.install(package);
    if (!*alive)
        co_return;
    m_exit(0);
}

} // namespace corvanet

// The update steps: file name, download (progress, stall), unpacking (package
// choice, size limit), the update's private folder, signature check,
// installer start and the client's exit.

#include "core/logging/AppLogger.h"
#include "core/update/UpdateInstaller.h"
#include "core/update/UpdateModalState.h"
#include "core/util/Timing.h"
#include "platform/linux/LinuxCodeTrust.h"
#include "support/FakeInstallerRunner.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "support/TestHttpsServer.h"
#include "unit/update/UpdateTestUtil.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;

namespace {

// The name has a folder in front, so tests that use it also check that a package is found below a
// subfolder and keeps its path inside the archive.
const QString kPackageName = QStringLiteral("installer/corvanet_27.0.0_amd64.deb");

// One installer wired to a test server, with every file below a temporary folder.
struct InstallerHarness {
    // The publisher key is read here, so the key file must be written before a harness is built.
    // The installer gets its TLS settings through a lambda that looks at trustServer when it is
    // called, which is why a test may still change trustServer after construction.
    explicit InstallerHarness(TestHttpsServer &s, const QString &publisherKeyFile, Timing t = Timing::fast())
        : server(s), timing(t), paths(dir.path()), logger(paths), trust(readFile(publisherKeyFile)),
          installer(paths, trust, runner, logger, timing, [this] { return ssl(); })
    {
        // Both callbacks hold this harness's address, so it must stay where it was built and must
        // not be copied or moved.
        logger.setConsoleSink([this](const QString &line) { logLines << line; });
        // Replaces the real exit: the code is recorded and the test process goes on, so a test can
        // check both that the client would end and with which code.
        installer.setExitFunction([this](int code) { exits << code; });
    }

    // Starts from Qt's default configuration and adds the test server's own CA. Without that CA
    // the server's certificate has no trusted issuer and the TLS handshake fails, which is how the
    // "tls" download failure is produced.
    QSslConfiguration ssl() const
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        if (trustServer)
            c.addCaCertificate(server.caCertificate());
        return c;
    }
    // The path must begin with a slash, since it is appended directly to host and port.
    QString url(const QString &path) const { return QStringLiteral("https://") + server.hostPort() + path; }
    // Where the download tests download to.
    QString downloadDir() const { return dir.filePath(QStringLiteral("download")); }
    // Lies below the application data folder; the documents folder is looked at separately in
    // leftovers().
    QString updatesDir() const { return paths.appDataDir() + QStringLiteral("/updates"); }
    // What an update leaves behind: nothing in the documents folder (where
    // the logs are), no folder of its own below updatesDir().
    QStringList leftovers() const
    {
        // An empty list means nothing was left. The paths found are returned rather than a bool,
        // so a failed comparison shows what remained.
        QStringList out;
        // The mere existence of the documents folder counts as a leftover, even if it is empty: an
        // update must not create it.
        if (QFileInfo::exists(paths.documentsDir()))
            out << paths.documentsDir();
        // Hidden entries are included so that a dot file or dot folder is noticed too. If the
        // updates folder does not exist, the list is empty, which is also accepted.
        for (const QString &name : QDir(updatesDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            out << updatesDir() + QLatin1Char('/') + name;
        return out;
    }
    // Searches the lines since the harness was built, and nothing clears them in between. A match
    // therefore tells that the text was logged at some time, not that the latest step logged it.
    bool logged(const QString &part) const
    {
        for (const QString &l : logLines)
            if (l.contains(part))
                return true;
        return false;
    }

    // Must stay the first member: paths is built from dir.path(), the logger from paths, and the
    // installer from several of the members before it. Members are destroyed in reverse order, so
    // the folder is removed only after the logger and the installer are gone.
    QTemporaryDir dir;
    TestHttpsServer &server;
    Timing timing;
    TempSystemPaths paths;
    AppLogger logger;
    LinuxCodeTrust trust;
    FakeInstallerRunner runner;
    UpdateInstaller installer;
    // Set to false before a download to leave the test CA out of the TLS settings.
    bool trustServer = true;
    QList<int> exits;
    QStringList logLines;
};

// Every change the dialog would see: (downloading, progress, received, total).
struct StateLog {
    // The state is the context object of the connection, so the connection ends with the state,
    // but not with this log. The log must therefore not be moved, and must not be destroyed while
    // the state can still signal a change.
    explicit StateLog(UpdateModalState &s)
    {
        // Values are copied at the moment of the signal, so the list shows what a dialog reading
        // the state then would have drawn, including steps that are overwritten later.
        QObject::connect(&s, &UpdateModalState::changed, &s, [this, &s] {
            seen.append({s.downloading(), s.progress(), s.received(), s.total()});
        });
    }
    struct Entry {
        bool downloading;
        double progress;
        qint64 received;
        qint64 total;
    };
    QList<Entry> seen;
};

} // namespace

// The tests share the publisher key and the m_keys folder. Those that use the network make their
// own server first and then a harness, which keeps a reference to it, so the server outlives the
// harness. Functions ending in _data supply the rows for the test of the same name.
class TestUpdateInstaller : public QObject {
    Q_OBJECT

    QTemporaryDir m_keys;
    // Holds the private half, used to sign packages; a harness gets the public half through
    // m_keyFile.
    std::unique_ptr<SigningKey> m_publisher;
    QString m_keyFile;

    // The package, then its signature (whose name also holds the package
    // ending); or the signature first.
    QByteArray updateArchive(const QByteArray &package, const std::optional<QByteArray> &signature,
                             const QString &packageName = kPackageName, bool signatureFirst = false)
    {
        // Notes and a bare folder entry come first, so the package is not the first entry and the
        // installer has to search for it. Without a signature the .sig entry is left out
        // altogether.
        QList<ZipEntry> entries{{QStringLiteral("release-notes.txt"), "Corvanet 27.0.0\n"},
                                {QStringLiteral("installer/"), {}}};
        // The .sig entry goes before or after the package depending on signatureFirst, because
        // picking the package must not depend on that order.
        if (signature && signatureFirst)
            entries.append({packageName + QStringLiteral(".sig"), *signature});
        entries.append({packageName, package});
        if (signature && !signatureFirst)
            entries.append({packageName + QStringLiteral(".sig"), *signature});
        // The same file is written anew by each call. That is harmless because callers get the
        // bytes, not the path; an empty result means the archive could not be written.
        const QString path = m_keys.filePath(QStringLiteral("archive.zip"));
        if (!writeZip(path, entries))
            return {};
        return readZipFile(path);
    }

private slots:
    // Qt Test runs this once before the test functions. Creating an RSA key is slow compared with
    // signing, so one pair serves the whole class.
    void initTestCase()
    {
        m_publisher = std::make_unique<SigningKey>("RSA");
        m_keyFile = m_keys.filePath(QStringLiteral("publisher.pub.pem"));
        QVERIFY(writeFile(m_keyFile, m_publisher->publicPem()));
    }

    // The name is what follows the last slash of the whole address, with no parsing of the URL. An
    // empty name means that there is nothing to download to.
    void fileNameIsTheLastSegment_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "https://dl.example/a/client-27.0.0.zip" << "client-27.0.0.zip";
        // The last slash may lie inside the query: "client.zip?sig=a/b&x=1" is cut after "a/" and
        // gives "b&x=1". In the next row the query has no slash, so it stays attached to the file
        // name.
        QTest::newRow("query kept") << "https://dl.example/client.zip?sig=a/b&x=1" << "b&x=1";
        QTest::newRow("query without slash") << "https://dl.example/client.zip?t=1" << "client.zip?t=1";
        QTest::newRow("ends in slash") << "https://dl.example/updates/" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("no slash at all") << "client.zip" << "client.zip";
        // A last segment of "." or ".." names a folder, and joined to the download folder it would
        // point at that folder or its parent. It therefore counts as no name.
        QTest::newRow("dot dot") << "https://dl.example/a/.." << "";
        QTest::newRow("dot") << "https://dl.example/a/." << "";
        // Only the exact segments "." and ".." are refused; a name that merely starts with dots is
        // kept.
        QTest::newRow("dots inside a name") << "https://dl.example/..zip" << "..zip";
    }
    void fileNameIsTheLastSegment()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(UpdateInstaller::getFlieName(url), name);
    }

    // The folder is given with a trailing slash, which must not be doubled in the result.
    void downloadPathIsInsideTheFolder_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "https://dl.example/a/client-27.0.0.zip" << "/w/update-1/client-27.0.0.zip";
        // QDir::filePath took this for a resource path and dropped the folder.
        QTest::newRow("name starting with a colon") << "https://dl.example/:client.zip" << "/w/update-1/:client.zip";
        // Without a name the path is empty rather than the folder itself, so a caller can tell
        // that there is no file to write.
        QTest::newRow("no name") << "https://dl.example/updates/" << "";
        QTest::newRow("dot dot") << "https://dl.example/a/.." << "";
    }
    void downloadPathIsInsideTheFolder()
    {
        QFETCH(QString, url);
        QFETCH(QString, path);
        QCOMPARE(UpdateInstaller::downloadPath(QStringLiteral("/w/update-1/"), url), path);
        // An empty folder also gives an empty path; a bare file name would otherwise be taken
        // relative to the working directory.
        QCOMPARE(UpdateInstaller::downloadPath(QString(), url), QString());
    }

    // Progress is rounded to the nearest hundredth, not cut: 4237 of 10000 is 0.4237 and becomes
    // 0.42, while 2 of 3 is 0.666... and becomes 0.67. The percentage is the same value as a whole
    // number, 42 and 67.
    void progressHasTwoDecimals_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("percent");
        QTest::newRow("4237 of 10000") << qint64(4237) << qint64(10000) << 0.42 << 42;
        QTest::newRow("none yet") << qint64(0) << qint64(10000) << 0.0 << 0;
        QTest::newRow("a third") << qint64(1) << qint64(3) << 0.33 << 33;
        QTest::newRow("two thirds") << qint64(2) << qint64(3) << 0.67 << 67;
        QTest::newRow("all") << qint64(10000) << qint64(10000) << 1.0 << 100;
        // Qt reports a total of -1 when the server names no size. Neither that nor zero may be
        // divided by, so progress stays 0 and the state counts as indeterminate.
        QTest::newRow("total unknown") << qint64(5000) << qint64(-1) << 0.0 << 0;
        QTest::newRow("total zero") << qint64(5000) << qint64(0) << 0.0 << 0;
    }
    void progressHasTwoDecimals()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(double, progress);
        QFETCH(int, percent);
        UpdateModalState state(true);
        state.startDownload();
        state.reportProgress(received, total);
        QCOMPARE(state.progress(), progress);
        QCOMPARE(state.percent(), percent);
        QCOMPARE(state.indeterminate(), total <= 0);
    }

    // After dispose() the state still takes on new values but signals nothing more, so a dialog
    // that has closed is not called.
    void disposedStateChangesSilently()
    {
        UpdateModalState state(false);
        StateLog log(state);
        state.startDownload();
        state.dispose();
        state.reportProgress(50, 100);
        state.endDownload();
        // The one entry comes from startDownload(). Neither dispose() itself nor the two calls
        // after it add another, yet downloading() is false below, which shows that endDownload()
        // took effect.
        QCOMPARE(log.seen.size(), 1);
        QCOMPARE(state.downloading(), false);
        QVERIFY(state.disposed());
    }

    // Follows one download through the state: a start at progress 0, at least one report, and an
    // end that sets progress back to 0 for the next press.
    void downloadsIntoTheGivenFolder()
    {
        TestHttpsServer server;
        QVERIFY(server.start());
        QByteArray body(10000, 'z');
        server.reply("GET", QStringLiteral("/dl/client-27.0.0.zip"), Reply::text(body, 200, "application/zip"));
        InstallerHarness h(server, m_keyFile);
        // An earlier download of the same name is replaced.
        QVERIFY(writeFile(h.downloadDir() + QStringLiteral("/client-27.0.0.zip"), "old"));
        auto state = std::make_shared<UpdateModalState>(true);
        StateLog log(*state);

        const auto path = QCoro::waitFor(
            h.installer.downloadWindows(h.url(QStringLiteral("/dl/client-27.0.0.zip")), h.downloadDir(), state));
        QCOMPARE(path, std::optional<QString>(h.downloadDir() + QStringLiteral("/client-27.0.0.zip")));
        QCOMPARE(readFile(*path), body);
        // At least the start, one progress report and the end; how many reports come between
        // depends on how the data arrives.
        QVERIFY(log.seen.size() >= 3);
        QCOMPARE(log.seen.first().downloading, true);
        QCOMPARE(log.seen.first().progress, 0.0);
        bool sawComplete = false;
        for (const auto &e : log.seen) {
            // Progress times 100 must be a whole number, so the dialog never sees more than two
            // decimals.
            QCOMPARE(e.progress * 100, double(qRound(e.progress * 100)));
            // The full 10000 bytes must be reported while the download still counts as running. A
            // check of the last entry would miss this, because progress is back at 0 by then.
            sawComplete = sawComplete || (e.downloading && e.progress == 1.0 && e.total == 10000);
        }
        QVERIFY(sawComplete);
        QCOMPARE(log.seen.last().downloading, false);
        QCOMPARE(log.seen.last().progress, 0.0);
    }

    // The address ends in a slash, so getFlieName gives an empty name. The call must return before
    // it changes the state, creates the folder or sends a request.
    void addressWithoutFileNameDoesNotDownload()
    {
        // Not started: nothing may be asked of it.
        TestHttpsServer server;
        InstallerHarness h(server, m_keyFile);
        auto state = std::make_shared<UpdateModalState>(true);
        StateLog log(*state);
        QCOMPARE(QCoro::waitFor(h.installer.downloadWindows(h.url(QStringLiteral("/dl/")), h.downloadDir(), state)),
                 std::nullopt);
        QVERIFY(log.seen.isEmpty());
        QVERIFY(!QFileInfo::exists(h.downloadDir()));
    }

    // However the download fails, the caller gets nullopt and no exception, and the state goes
    // back to not downloading.
    void failedDownloadReturnsToButton_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("HTTP 404") << "404";
        QTest::newRow("connection dropped") << "drop";
        QTest::newRow("certificate not trusted") << "tls";
        QTest::newRow("nothing received (stall)") << "stall";
        QTest::newRow("stall after some bytes") << "stallLater";
    }
    void failedDownloadReturnsToButton()
    {
        QFETCH(QString, how);
        TestHttpsServer server;
        QVERIFY(server.start());
        // The default for the "404" row; the other rows replace it below.
        Reply r = Reply::text("not found", 404);
        if (how == QLatin1String("drop"))
            r = Reply::dropped();
        // The server would answer this request properly. The failure comes from the client side
        // alone, where trustServer is switched off further down.
        if (how == QLatin1String("tls"))
            r = Reply::text("zip", 200);
        if (how == QLatin1String("stall"))
            r = Reply::hang();
        if (how == QLatin1String("stallLater")) {
            r = Reply::text({}, 200);
            r.chunks = {QByteArray(100, 'a'), QByteArray(100, 'b')};
            // The second chunk is due after a minute, far beyond the stall time-out. The download
            // thus stalls although it has already received 100 bytes, which shows that the
            // time-out does not apply only to the first byte.
            r.chunkInterval = std::chrono::milliseconds(60000);
        }
        server.reply("GET", QStringLiteral("/dl/client.zip"), r);
        InstallerHarness h(server, m_keyFile);
        // Set after construction but before the download asks for its TLS settings.
        h.trustServer = how != QLatin1String("tls");
        auto state = std::make_shared<UpdateModalState>(false);

        QElapsedTimer clock;
        clock.start();
        const auto path = QCoro::waitFor(
            h.installer.downloadWindows(h.url(QStringLiteral("/dl/client.zip")), h.downloadDir(), state));
        QCOMPARE(path, std::nullopt);
        QCOMPARE(state->downloading(), false);
        QCOMPARE(state->progress(), 0.0);
        // No half file under the package's name.
        QVERIFY(!QFile::exists(h.downloadDir() + QStringLiteral("/client.zip")));
        QVERIFY(h.logged(QStringLiteral("更新包下载失败")));
        // Matches both "stall" and "stallLater", which must end by the same time-out and log the
        // same reason.
        if (how.startsWith(QLatin1String("stall"))) {
            QVERIFY(h.logged(QStringLiteral("nothing received")));
            // Ended by the stall time-out (600 ms here), not by the server.
            QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        }
    }

    // A wrong address must not fill the disk: the download stops at the same
    // limit as the unpacking, whether the server announces the size or not,
    // and leaves no part of the file behind. Up to the limit is fine.
    void downloadStopsAtTheLimit_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("completes");
        QTest::newRow("announced size over the limit") << "length" << false;
        QTest::newRow("no size announced, streamed past the limit") << "chunked" << false;
        QTest::newRow("exactly the limit") << "exact" << true;
    }
    void downloadStopsAtTheLimit()
    {
        QFETCH(QString, how);
        QFETCH(bool, completes);
        // An archive bigger than what may be unpacked is of no use, so the two limits are kept
        // equal; changing one alone fails here.
        QCOMPARE(UpdateInstaller::kMaxDownloadBytes, UpdateInstaller::kMaxUnpackedBytes);
        // Passed as the last argument of downloadWindows, so the limit can be tested with a few
        // kilobytes instead of the real 512 MiB.
        constexpr qint64 limit = 4096;
        TestHttpsServer server;
        QVERIFY(server.start());
        // One byte over, 4097, with its size announced in the reply.
        Reply r = Reply::text(QByteArray(limit + 1, 'L'), 200, "application/zip");
        if (how == QLatin1String("chunked")) {
            r = Reply::text({}, 200, "application/zip");
            // Eight chunks of 1000 bytes without an announced size. The first four make 4000,
            // still within 4096; the fifth makes 5000 and must stop the download, so the received
            // bytes have to be counted.
            for (int i = 0; i < 8; ++i)
                r.chunks << QByteArray(1000, char('a' + i));
        } else if (how == QLatin1String("exact")) {
            // Exactly 4096 bytes must pass: the check is "more than", not "at least".
            r = Reply::text(QByteArray(limit, 'E'), 200, "application/zip");
        }
        server.reply("GET", QStringLiteral("/dl/big.zip"), r);
        server.reply("GET", QStringLiteral("/dl/small.zip"), Reply::text("small", 200, "application/zip"));
        InstallerHarness h(server, m_keyFile);

        // Twice: a refused download leaves nothing that holds up the next one.
        for (int round = 0; round < 2; ++round) {
            auto state = std::make_shared<UpdateModalState>(true);
            const auto path = QCoro::waitFor(h.installer.downloadWindows(h.url(QStringLiteral("/dl/big.zip")),
                                                                         h.downloadDir(), state, limit));
            QCOMPARE(path.has_value(), completes);
            QCOMPARE(state->downloading(), false);
            if (completes) {
                QCOMPARE(readFile(*path).size(), limit);
                // The finished file stays in place, so the second round also has to replace it.
                continue;
            }
            QVERIFY(h.logged(QStringLiteral("更新包下载失败")));
            QVERIFY2(h.logged(QStringLiteral("more than 4096 bytes")), qPrintable(h.logLines.join(QLatin1Char('\n'))));
            // No file, whole or partial, under any name.
            QVERIFY(QDir(h.downloadDir()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
            // A small download into the same folder with the same state must work right after the
            // refusal.
            const auto small = QCoro::waitFor(h.installer.downloadWindows(h.url(QStringLiteral("/dl/small.zip")),
                                                                          h.downloadDir(), state, limit));
            QVERIFY(small.has_value());
            QCOMPARE(readFile(*small), QByteArray("small"));
            // Removed so that the folder is empty again for the check in the second round.
            QVERIFY(QFile::remove(*small));
        }
    }

    // No overall limit: a download that keeps receiving may take longer than
    // the stall time-out. The server sends no total: progress stays unknown.
    void slowButMovingDownloadCompletes()
    {
        TestHttpsServer server;
        QVERIFY(server.start());
        Reply r = Reply::text({}, 200, "application/zip");
        for (int i = 0; i < 8; ++i)
            r.chunks << QByteArray(1000, char('a' + i));
        // Eight chunks at 100 ms take about 700 ms, longer than the 400 ms stall time-out set
        // below, while each gap stays well under it. The time-out must start again whenever data
        // arrives, or this download would be cut off.
        r.chunkInterval = std::chrono::milliseconds(100);
        server.reply("GET", QStringLiteral("/dl/slow.zip"), r);
        Timing t = Timing::fast();
        t.downloadStall = std::chrono::milliseconds(400);
        InstallerHarness h(server, m_keyFile, t);
        auto state = std::make_shared<UpdateModalState>(true);
        StateLog log(*state);

        QElapsedTimer clock;
        clock.start();
        const auto path = QCoro::waitFor(
            h.installer.downloadWindows(h.url(QStringLiteral("/dl/slow.zip")), h.downloadDir(), state));
        QVERIFY(path.has_value());
        // Shows that the download really outlasted the stall time-out; otherwise the test would
        // prove nothing.
        QVERIFY(clock.elapsed() > 400);
        QCOMPARE(readFile(*path).size(), 8000);
        bool sawUnknownTotal = false;
        // With no total the received bytes still grow, but progress stays at 0 instead of being
        // guessed.
        for (const auto &e : log.seen)
            sawUnknownTotal = sawUnknownTotal || (e.downloading && e.total <= 0 && e.received > 0 && e.progress == 0.0);
        QVERIFY(sawUnknownTotal);
    }

    // Entries whose path leads out of the target folder are skipped without an error, and the rest
    // of the archive is still unpacked.
    void unzipWritesEntriesInsideOnly()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("Documents/Corvanet"));
        QVERIFY(QDir().mkpath(root));
        const QString archive = root + QStringLiteral("/client.zip");
        // Longer than the 9 bytes that replace it: if the old file were overwritten without being
        // truncated, the tail of this text would remain.
        QVERIFY(writeFile(root + QStringLiteral("/notes.txt"), "stale text that is longer"));
        QVERIFY(writeZip(archive, {{QStringLiteral("notes.txt"), "new notes"},
                                   {QStringLiteral("docs/"), {}},
                                   {QStringLiteral("empty.txt"), {}},
                                   {QStringLiteral("../evil"), "outside"},
                                   {QStringLiteral("sub/../../evil2"), "outside"},
                                   {QStringLiteral("installer/deep/corvanet.deb"), "package"},
                                   {QStringLiteral("../outside.deb"), "package"}}));

        const QString package = UpdateInstaller::unzipFile(archive, root, QStringLiteral(".deb"));
        // The last .deb in the archive is "../outside.deb", but a skipped entry must not be
        // returned as the package, so the result is the one before it.
        QCOMPARE(package, root + QStringLiteral("/installer/deep/corvanet.deb"));
        QCOMPARE(readFile(package), QByteArray("package"));
        QCOMPARE(readFile(root + QStringLiteral("/notes.txt")), QByteArray("new notes"));
        QVERIFY(QFileInfo(root + QStringLiteral("/docs")).isDir());
        QVERIFY(QFileInfo(root + QStringLiteral("/empty.txt")).isFile());
        QCOMPARE(QFileInfo(root + QStringLiteral("/empty.txt")).size(), 0);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Documents/evil"))));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Documents/evil2"))));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Documents/outside.deb"))));
        // A skipped entry is dropped, not written into the root under its bare name.
        QVERIFY(!QFile::exists(root + QStringLiteral("/evil")));
    }

    // The package is the last entry whose name ends in the wanted ending, compared without regard
    // to case. The ending must close the name: "p.deb.sig" and "p.deb.txt" contain ".deb" but do
    // not count, nor does a folder called "x.deb.d".
    void unzipFindsLastPackage_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("expected");
        QTest::newRow("last of two") << QStringList{"a.deb", "b/b.deb", "c.txt"} << "b/b.deb";
        QTest::newRow("signature first") << QStringList{"p.deb.sig", "p.deb"} << "p.deb";
        // By the ending: a signature listed after the package is not it.
        QTest::newRow("signature last") << QStringList{"p.deb", "p.deb.sig"} << "p.deb";
        QTest::newRow("signature last, in a folder") << QStringList{"i/p.deb", "i/p.deb.sig", "z.txt"} << "i/p.deb";
        QTest::newRow("signature only") << QStringList{"p.deb.sig"} << "";
        QTest::newRow("ending inside the name") << QStringList{"p.deb.txt", "x.deb.d/readme"} << "";
        QTest::newRow("ending in capitals") << QStringList{"P.DEB", "P.DEB.SIG"} << "P.DEB";
        QTest::newRow("none") << QStringList{"readme.txt", "data.bin"} << "";
        QTest::newRow("other kind") << QStringList{"setup.msi"} << "";
    }
    void unzipFindsLastPackage()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QList<ZipEntry> entries;
        for (const QString &n : names)
            entries.append({n, n.toUtf8()});
        QVERIFY(writeZip(dir.filePath(QStringLiteral("a.zip")), entries));
        const QString result = UpdateInstaller::unzipFile(dir.filePath(QStringLiteral("a.zip")), dir.path(),
                                                          QStringLiteral(".deb"));
        // The result keeps the entry's folder and its capitals, and is empty when no entry fits.
        // Finding no package is not an error at this level, so nothing is thrown.
        QCOMPARE(result, expected.isEmpty() ? QString() : dir.path() + QLatin1Char('/') + expected);
    }

    // Unlike a missing package, these cases throw std::runtime_error, and the text tells which
    // step failed.
    void unzipFailures_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("message");
        QTest::newRow("entry blocked by a folder") << "blocked" << "Cannot create file";
        QTest::newRow("not an archive") << "garbage" << "Cannot open archive";
        QTest::newRow("archive missing") << "missing" << "Cannot open archive";
    }
    void unzipFailures()
    {
        QFETCH(QString, how);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString archive = dir.filePath(QStringLiteral("a.zip"));
        if (how == QLatin1String("blocked")) {
            QVERIFY(writeZip(archive, {{QStringLiteral("pkg.deb"), "x"}}));
            // A folder already has the name of the entry, so no file can be created there.
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("pkg.deb"))));
        }
        if (how == QLatin1String("garbage"))
            QVERIFY(writeFile(archive, "this is no zip archive at all"));
        try {
            UpdateInstaller::unzipFile(archive, dir.path(), QStringLiteral(".deb"));
            QFAIL("no error");
        } catch (const std::runtime_error &err) {
            // Compares just the beginning of the message; what follows it is left open.
            QVERIFY2(QString::fromUtf8(err.what()).startsWith(message), err.what());
        }
    }

    // At most the limit is unpacked, whether the entries' sizes or their data
    // go over it; sizes that say so are refused before anything is written.
    void unzipRefusesMoreThanTheLimit_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("refused");
        QTest::newRow("exactly the limit") << "exact" << false;
        QTest::newRow("one byte over") << "over" << true;
        QTest::newRow("data larger than its size says") << "lying" << true;
    }
    void unzipRefusesMoreThanTheLimit()
    {
        QFETCH(QString, how);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        const QString archive = dir.filePath(QStringLiteral("a.zip"));
        const QString unpacked = dir.filePath(QStringLiteral("out"));
        // Declares 10 bytes for an entry that unpacks to 100000. The sum of the declared sizes
        // passes the limit of 1000, so the bytes must be counted again while they are written.
        if (how == QLatin1String("lying")) {
            QVERIFY(writeZip(archive, {{QStringLiteral("p.deb"), QByteArray(100000, '\0')}}));
            QByteArray zip = readFile(archive);
            QVERIFY(setDeclaredSize(zip, 10));
            QVERIFY(writeFile(archive, zip));
        } else {
            // 600 and 400 bytes make exactly 1000 and are allowed; 600 and 401 make 1001 and are
            // refused.
            QVERIFY(writeZip(archive, {{QStringLiteral("notes.txt"), QByteArray(600, 'n')},
                                       {QStringLiteral("p.deb"), QByteArray(how == QLatin1String("over") ? 401 : 400, 'p')}}));
        }
        try {
            const QString package = UpdateInstaller::unzipFile(archive, unpacked, QStringLiteral(".deb"), 1000);
            QVERIFY(!refused);
            QCOMPARE(readFile(package).size(), 400);
        } catch (const std::runtime_error &err) {
            QVERIFY2(refused, err.what());
            QVERIFY2(QString::fromUtf8(err.what()).startsWith(QStringLiteral("Archive unpacks to more than 1000 bytes")),
                     err.what());
            // In the "over" case notes.txt alone would have fitted, so its absence shows that the
            // sizes were added up before the first write. In the "lying" case a partial file may
            // exist, but it must not exceed the limit; a file that does not exist has size 0 and
            // passes as well.
            if (how == QLatin1String("over"))
                QVERIFY(!QFileInfo::exists(unpacked + QStringLiteral("/notes.txt")));
            else
                QVERIFY(QFileInfo(unpacked + QStringLiteral("/p.deb")).size() <= 1000);
        }
    }

    // The update itself holds to 512 MiB: a larger archive installs nothing
    // and leaves nothing behind.
    void updateRefusesArchiveOverTheLimit()
    {
        QCOMPARE(UpdateInstaller::kMaxUnpackedBytes, qint64(512) * 1024 * 1024);
        const QString made = m_keys.filePath(QStringLiteral("large.zip"));
        QVERIFY(writeZip(made, {{kPackageName, "PKG"}}));
        QByteArray archive = readFile(made);
        // The archive holds 3 bytes but declares 536870913, one over the limit. This reaches the
        // real limit of the update without half a gigabyte of test data, and the value still fits
        // the 32-bit size field.
        QVERIFY(setDeclaredSize(archive, quint32(UpdateInstaller::kMaxUnpackedBytes + 1)));
        TestHttpsServer server;
        QVERIFY(server.start());
        server.reply("GET", QStringLiteral("/dl/c.zip"), Reply::text(archive, 200, "application/zip"));
        InstallerHarness h(server, m_keyFile);
        // failureOf hands back the text of the exception that ended the update, or nothing if it
        // ended normally.
        const auto failure = QCoro::waitFor(failureOf(
            h.installer.updateAppEx(h.url(QStringLiteral("/dl/c.zip")), std::make_shared<UpdateModalState>(false))));
        QVERIFY(failure.has_value());
        QVERIFY2(failure->startsWith(QStringLiteral("Archive unpacks to more than 536870912 bytes")),
                 qPrintable(*failure));
        QVERIFY(h.runner.installed.isEmpty());
        QVERIFY(h.exits.isEmpty());
        QCOMPARE(h.leftovers(), QStringList());
    }

    // The whole update: only a package signed by the publisher is installed,
    // and only then does the client end (with 0). It happens in a folder of
    // its own that only the user can enter, apart from the documents folder
    // and its logs, and the installer gets exactly the bytes that were
    // checked; nothing is left behind, not even by an earlier update.
    void updateInstallsOnlyTrustedPackage_data()
    {
        // Refused packages are told apart by the log text, since in each refused row the update
        // ends without an exception and without an installation.
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("installs");
        QTest::addColumn<QString>("logPart");
        QTest::newRow("signed by the publisher") << "good" << true << "启动安装程序";
        QTest::newRow("signature listed first") << "signatureFirst" << true << "启动安装程序";
        QTest::newRow("signature of other bytes") << "badSignature" << false << "签名校验失败";
        QTest::newRow("signed by another key") << "otherKey" << false << "签名校验失败";
        QTest::newRow("no signature") << "noSignature" << false << "signature missing";
        QTest::newRow("no package in the archive") << "noPackage" << false << "no installer package";
    }
    void updateInstallsOnlyTrustedPackage()
    {
        QFETCH(QString, variant);
        QFETCH(bool, installs);
        QFETCH(QString, logPart);

        const QByteArray package = "CORVANET TEST INSTALLER PACKAGE\n";
        std::optional<QByteArray> signature = m_publisher->sign(package);
        QString name = kPackageName;
        // A genuine signature by the right key, but over different bytes, as if the package had
        // been changed after signing.
        if (variant == QLatin1String("badSignature"))
            signature = m_publisher->sign(package + "changed");
        // Signs the right bytes with a fresh key pair that the installer does not know.
        if (variant == QLatin1String("otherKey"))
            signature = SigningKey("RSA").sign(package);
        if (variant == QLatin1String("noSignature"))
            signature.reset();
        // With this name neither the package nor its .sig entry ends in .deb, so the search finds
        // nothing.
        if (variant == QLatin1String("noPackage"))
            name = QStringLiteral("installer/corvanet.tar");

        TestHttpsServer server;
        QVERIFY(server.start());
        server.reply("GET", QStringLiteral("/dl/client-27.0.0.zip"),
                     Reply::text(updateArchive(package, signature, name, variant == QLatin1String("signatureFirst")),
                                 200, "application/zip"));
        InstallerHarness h(server, m_keyFile);
        // What a client killed during an earlier update left.
        QVERIFY(writeFile(h.updatesDir() + QStringLiteral("/update-Ab12Cd/package/old.deb"), "old"));
        InstallSight sight;
        // The folder is gone once the update has ended, so its permissions and the package bytes
        // must be looked at while the installer is being run.
        h.runner.whileInstalling = [&](const QString &path) { sight = lookAtInstall(h.updatesDir(), path); };
        auto state = std::make_shared<UpdateModalState>(false);

        const auto failure = QCoro::waitFor(
            failureOf(h.installer.updateAppEx(h.url(QStringLiteral("/dl/client-27.0.0.zip")), state)));
        // A package that is refused is an expected outcome: it is logged and the update returns
        // normally. Exceptions are kept for steps that break, such as unpacking.
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        QVERIFY(!h.installer.isBusy());
        if (installs) {
            QCOMPARE(h.runner.installed.size(), 1);
            const QString installed = h.runner.installed.first();
            // Expects updates/update-<something>/package/ followed by the entry's own path. The
            // part after "update-" differs between updates, and [^/]+ keeps it to a single folder
            // level. The fixed parts are escaped because dots in a path would otherwise match any
            // character.
            const QRegularExpression where(QLatin1Char('^') + QRegularExpression::escape(h.updatesDir())
                                           + QStringLiteral("/update-[^/]+/package/")
                                           + QRegularExpression::escape(kPackageName) + QLatin1Char('$'));
            QVERIFY2(where.match(installed).hasMatch(), qPrintable(installed));
            QVERIFY2(sight.ownerOnly(), qPrintable(sight.workFolder));
            QCOMPARE(sight.bytes, package);
            // Exactly one exit with code 0; a second call would add another entry and fail the
            // comparison.
            QCOMPARE(h.exits, QList<int>{0});
        } else {
            QVERIFY(h.runner.installed.isEmpty());
            QVERIFY(h.exits.isEmpty());
        }
        QVERIFY2(h.logged(logPart), qPrintable(h.logLines.join(QLatin1Char('\n'))));
        QCOMPARE(state->downloading(), false);
        // Holds for refused packages too, and covers the old update folder planted above as well
        // as this update's own.
        QCOMPARE(h.leftovers(), QStringList());
    }

    // The package is good and correctly signed, so the start of the installer is the step that
    // fails. The error must reach the caller, the client must not exit, and the busy mark must be
    // cleared so that the user can try again.
    void installerThatCannotStartKeepsClientRunning()
    {
        const QByteArray package = "PKG";
        TestHttpsServer server;
        QVERIFY(server.start());
        server.reply("GET", QStringLiteral("/dl/c.zip"),
                     Reply::text(updateArchive(package, m_publisher->sign(package)), 200, "application/zip"));
        InstallerHarness h(server, m_keyFile);
        h.runner.failToStart = true;
        const auto failure = QCoro::waitFor(failureOf(
            h.installer.updateAppEx(h.url(QStringLiteral("/dl/c.zip")), std::make_shared<UpdateModalState>(false))));
        QVERIFY(failure.has_value());
        QVERIFY(h.exits.isEmpty());
        QVERIFY(!h.installer.isBusy());
    }

    void unpackFailureKeepsClientRunning()
    {
        TestHttpsServer server;
        QVERIFY(server.start());
        // Answered with status 200, so the download succeeds and the error arises in unpacking.
        server.reply("GET", QStringLiteral("/dl/c.zip"), Reply::text("not a zip", 200, "application/zip"));
        InstallerHarness h(server, m_keyFile);
        const auto failure = QCoro::waitFor(failureOf(
            h.installer.updateAppEx(h.url(QStringLiteral("/dl/c.zip")), std::make_shared<UpdateModalState>(false))));
        QVERIFY(failure.has_value());
        QVERIFY(failure->startsWith(QStringLiteral("Cannot open archive")));
        QVERIFY(h.runner.installed.isEmpty());
        QVERIFY(h.exits.isEmpty());
        QVERIFY(!h.installer.isBusy());
    }

    // A build configured without a publisher key trusts no package: pressing
    // "update" must not download one only to refuse it, and the client stays.
    void buildWithoutPublisherKeyDownloadsNothing_data()
    {
        // Two settings without a usable key: nothing at all, and a PEM frame with no key inside.
        // Both must count as no key.
        QTest::addColumn<QByteArray>("keySetting");
        QTest::newRow("empty key setting") << QByteArray();
        QTest::newRow("key setting not a key") << QByteArray("-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n");
    }
    void buildWithoutPublisherKeyDownloadsNothing()
    {
        QFETCH(QByteArray, keySetting);
        // Package and signature are in order, so the missing key is the only reason left for not
        // updating.
        const QByteArray package = "PKG";
        TestHttpsServer server;
        QVERIFY(server.start());
        server.reply("GET", QStringLiteral("/dl/c.zip"),
                     Reply::text(updateArchive(package, m_publisher->sign(package)), 200, "application/zip"));
        // A file of its own, because writing to m_keyFile would take the key away from the tests
        // that run later.
        const QString keyFile = m_keys.filePath(QStringLiteral("setting.pem"));
        QVERIFY(writeFile(keyFile, keySetting));
        InstallerHarness h(server, keyFile);
        QVERIFY(!h.installer.canUpdateItself());
        auto state = std::make_shared<UpdateModalState>(false);
        StateLog log(*state);
        // Awaited without failureOf: not being able to update is reported in the log and must not
        // throw.
        QCoro::waitFor(h.installer.updateAppEx(h.url(QStringLiteral("/dl/c.zip")), state));
        QCOMPARE(server.requestCount(), 0);
        QVERIFY(log.seen.isEmpty());
        QVERIFY(h.runner.installed.isEmpty());
        QVERIFY(h.exits.isEmpty());
        QVERIFY(!h.installer.isBusy());
        QVERIFY(h.logged(QStringLiteral("不能自动更新")));

        // The same archive with the publisher's key goes through.
        InstallerHarness keyed(server, m_keyFile);
        // Only asks whether an update would be possible; nothing is downloaded with this harness.
        QVERIFY(keyed.installer.canUpdateItself());
    }

    // A second press while an update runs starts nothing: two downloads would
    // write the same file and two installers would run.
    void secondPressWhileBusyIsIgnored()
    {
        TestHttpsServer server;
        QVERIFY(server.start());
        server.reply("GET", QStringLiteral("/dl/c.zip"), Reply::hang());
        InstallerHarness h(server, m_keyFile);
        auto state = std::make_shared<UpdateModalState>(false);
        // A QCoro task runs at once up to its first wait, so the installer is already busy when
        // the call returns, before the event loop has turned. The task is kept so that it can be
        // awaited at the end.
        QCoro::Task<> first = h.installer.updateAppEx(h.url(QStringLiteral("/dl/c.zip")), state);
        QVERIFY(h.installer.isBusy());
        // Waits until the first request has reached the server, so that a wrongly started second
        // download would show up as a count of 2.
        QVERIFY(QTest::qWaitFor([&] { return server.requestCount() == 1; }, 5000));
        QCoro::waitFor(h.installer.updateAppEx(h.url(QStringLiteral("/dl/c.zip")), state));
        // The ignored press returns at once and must not clear the busy mark, which belongs to the
        // first update.
        QVERIFY(h.installer.isBusy());
        QCoro::waitFor(std::move(first)); // ends by the stall time-out
        QVERIFY(!h.installer.isBusy());
        QCOMPARE(server.requestCount(), 1);
    }
};

// Network replies and QCoro::waitFor need an application object and its event loop, but no test
// here opens a window.
CORVANET_TEST_GUILESS_MAIN(TestUpdateInstaller)
#include "tst_updateinstaller.moc"

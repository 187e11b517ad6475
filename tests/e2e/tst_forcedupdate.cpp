// The whole client against the devkit backend set to a forced update: the
// forced dialog at start, the download with visible progress, the signature
// of the devkit's package (listed after the package in its archive) checked
// with its published key, the (test) installer started with the unpacked
// package in the update's own owner-only folder, and the client ending with
// nothing of the update left behind. When scripts/package.sh has built the
// project's Debian package, that package is the one shipped and checked.
#include "E2eClient.h"

#include "core/api/HttpClient.h"
#include "core/update/UpdateInstaller.h"
#include "core/update/UpdateModalState.h"
#include "platform/linux/LinuxCodeTrust.h"
#include "support/FakeInstallerRunner.h"
#include "support/Files.h"
#include "ui/screens/update/UpdateModal.h"
#include "unit/update/UpdateTestUtil.h"
#include "support/TestMain.h"

#include <QDirIterator>

#include <QProgressBar>
#include <QPushButton>
#include <QVariantAnimation>

#include <algorithm>

using namespace corvanet;
using namespace corvanet::test;

namespace {

// The newest package scripts/package.sh left in build/package, if any.
QFileInfo builtDebianPackage()
{
    const QDir out(QStringLiteral(CORVANET_SOURCE_DIR "/build/package"));
    const QFileInfoList found =
        out.entryInfoList({QStringLiteral("corvanet_*.deb")}, QDir::Files, QDir::Time);
    return found.isEmpty() ? QFileInfo() : found.first();
}

QStringList forcedUpdateServer(const QFileInfo &package)
{
    // About a second and a half for the stand-in archive, about two for a
    // real package: long enough to see progress.
    const qint64 rate = package.exists() ? std::max<qint64>(400000, package.size() / 2) : 400000;
    QStringList options{QStringLiteral("--update-mode"), QStringLiteral("forced"), QStringLiteral("--update-rate"),
                        QString::number(rate)};
    if (package.exists())
        options << QStringLiteral("--update-package") << package.absoluteFilePath();
    return options;
}

} // namespace

class TestForcedUpdate : public DevServerTest {
    Q_OBJECT

public:
    TestForcedUpdate() : TestForcedUpdate(builtDebianPackage()) {}

private:
    explicit TestForcedUpdate(const QFileInfo &package)
        : DevServerTest(forcedUpdateServer(package)), m_package(package)
    {
    }

    const QFileInfo m_package;

private slots:
    void forcedUpdateRunsToTheEnd()
    {
        const QString publisherKeyFile = server->ready.value(QStringLiteral("updateSigningPublicKey")).toString();
        const QByteArray publisherKey = readFile(publisherKeyFile);
        QVERIFY(!publisherKey.isEmpty());
        QCOMPARE(server->ready.value(QStringLiteral("updatePackage")).toString(),
                 m_package.exists() ? m_package.absoluteFilePath() : QString());
        if (!m_package.exists())
            qInfo("no package in build/package (scripts/package.sh): the stand-in package is shipped");

        QTemporaryDir dir;
        E2eClient client(dir.path(), *server, QStringLiteral("forced-update"));
        client.seedPreferences();
        FakeInstallerRunner *runner = nullptr;
        Timing timing = Timing::fast();
        // A real server on a busy machine: the network waits stay roomy.
        timing.backendTimeout = std::chrono::milliseconds(15000);
        timing.downloadStall = std::chrono::milliseconds(15000);
        client.start(timing, [&](ApplicationOptions &options) {
            options.platform.codeTrust = std::make_unique<LinuxCodeTrust>(publisherKey);
            runner = new FakeInstallerRunner;
            options.platform.installerRunner.reset(runner);
        });
        QList<int> exits;
        client.ctx().updateInstaller().setExitFunction([&exits](int code) { exits << code; });
        const QString updates = dir.path() + QStringLiteral("/AppData/updates");
        InstallSight sight;
        CodeTrust::Verdict verdict;
        runner->whileInstalling = [&](const QString &path) {
            sight = lookAtInstall(updates, path);
            verdict = LinuxCodeTrust(publisherKey).verify(path);
        };

        QCOMPARE(client.app().startupRoutines().size(), size_t(6));
        QCOMPARE(client.app().startupRoutines().back().name, QStringLiteral("useCheckVersion"));
        QTRY_VERIFY_WITH_TIMEOUT(UpdateModal::current(client.nav()), 20000);
        UpdateModal *modal = UpdateModal::current(client.nav());
        if (modal->scaleIn())
            modal->scaleIn()->setCurrentTime(modal->scaleIn()->duration());
        QCOMPARE(modal->state()->closable(), false);
        QVERIFY(!modal->findChild<QPushButton *>(QStringLiteral("updateClose")));
        QCOMPARE(modal->lastVersion(), QStringLiteral("27.0.0"));
        QCOMPARE(modal->fileUrl(), server->ready.value(QStringLiteral("updateUrl")).toString());
        client.shotChecked(QStringLiteral("update-forced"));

        QList<int> percents;
        connect(modal->state().get(), &UpdateModalState::changed, this, [&percents, state = modal->state()] {
            if (state->downloading())
                percents << state->percent();
        });
        bool shot = false;
        connect(modal->state().get(), &UpdateModalState::changed, this, [&, state = modal->state()] {
            if (!shot && state->downloading() && state->percent() >= 30 && state->percent() <= 70) {
                shot = true;
                client.shot(QStringLiteral("update-downloading"));
            }
        });
        QTest::mouseClick(modal->findChild<QPushButton *>(QStringLiteral("updateButton")), Qt::LeftButton);
        QVERIFY(modal->findChild<QProgressBar *>(QStringLiteral("updateProgress"))->isVisible());

        QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 60000);
        // The package, not its signature listed after it, from the update's
        // own folder; the bytes the installer got are the publisher's.
        QCOMPARE(runner->installed.size(), 1);
        const QString installed = runner->installed.first();
        const QString entry = m_package.exists() ? QStringLiteral("installer/") + m_package.fileName()
                                                 : QStringLiteral("installer/corvanet_27.0.0_amd64.deb");
        QCOMPARE(server->ready.value(QStringLiteral("updateInstaller")).toString(), entry);
        QVERIFY2(installed.startsWith(updates + QLatin1Char('/'))
                     && installed.endsWith(QStringLiteral("/package/") + entry),
                 qPrintable(installed));
        QVERIFY2(sight.ownerOnly(), qPrintable(sight.workFolder));
        if (m_package.exists()) {
            // The very package that was built: a Debian archive, byte for byte.
            QVERIFY(sight.bytes.startsWith("!<arch>\ndebian-binary"));
            QVERIFY(sight.bytes == readFile(m_package.absoluteFilePath()));
        } else {
            QVERIFY(sight.bytes.startsWith("CORVANET TEST INSTALLER PACKAGE"));
        }
        QVERIFY2(verdict.trusted, qPrintable(verdict.reason));
        // Nothing of the update is left: not below the updates folder, not
        // beside the logs in the documents folder.
        QVERIFY(QDir(updates).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        QDirIterator documents(dir.path() + QStringLiteral("/Documents"), QDir::Files | QDir::Hidden,
                               QDirIterator::Subdirectories);
        while (documents.hasNext()) {
            const QString path = documents.next();
            QVERIFY2(QFileInfo(path).fileName().startsWith(QStringLiteral(".corvanet_")), qPrintable(path));
        }
        // Progress was visible on the way: some values strictly between the ends.
        int between = 0;
        for (int p : percents)
            between += (p > 0 && p < 100) ? 1 : 0;
        QVERIFY2(between >= 2, qPrintable(QString::number(percents.size())));
        QVERIFY(std::is_sorted(percents.begin(), percents.end()));
        QVERIFY2(client.layoutReport().isEmpty(), qPrintable(client.layoutReport()));
    }
};

CORVANET_TEST_MAIN(TestForcedUpdate)
#include "tst_forcedupdate.moc"

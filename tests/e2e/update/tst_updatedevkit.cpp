// The whole client against the devkit backend set to a forced update: the
// forced dialog at start, the download with visible progress, the signature
// of the devkit's package checked with its published key, the (test)
// installer started with the unpacked package, and the client ending.
// With CORVANET_SHOTS_DIR set, pictures are saved there.

#include "app/Application.h"
#include "core/api/HttpClient.h"
#include "core/logging/AppLogger.h"
#include "core/update/UpdateInstaller.h"
#include "core/update/UpdateModalState.h"
#include "platform/linux/LinuxCodeTrust.h"
#include "support/DevServer.h"
#include "support/FakeInstallerRunner.h"
#include "support/TestEnv.h"
#include "ui/screens/update/UpdateModal.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/RootView.h"

#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVariantAnimation>
#include <QtTest>

#include <algorithm>

using namespace corvanet;
using namespace corvanet::test;

namespace {

// QVERIFY returns only from this function: a picture that cannot be saved marks the test as
// failed, but the caller goes on with its next step.
void save(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("CORVANET_SHOTS_DIR");
    if (dir.isEmpty())
        return;
    // Creates missing parent folders as well, and does no harm when the folder is already there.
    QDir().mkpath(dir);
    QVERIFY(w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png"))));
}

} // namespace

class TstUpdateDevkit : public QObject {
    Q_OBJECT

private slots:
    void forcedUpdateRunsToTheEnd()
    {
        if (!DevServer::available())
            QSKIP("the devkit is not built");
        // Declared before the application, so it is destroyed after it and the backend outlives
        // the client.
        DevServer server;
        // About a second and a half for the archive: long enough to see progress.
        const QStringList options{QStringLiteral("--update-mode"), QStringLiteral("forced"),
                                  QStringLiteral("--update-rate"), QStringLiteral("400000")};
        QVERIFY2(server.start(QStringLiteral(CORVANET_DEVSERVER_SEED), options), qPrintable(server.output()));
        const QString publisherKey = server.ready.value(QStringLiteral("updateSigningPublicKey")).toString();
        // Checked at once, so that a missing key shows here and not later as a package that fails
        // its signature check.
        QVERIFY(QFile::exists(publisherKey));

        QTemporaryDir dir;
        ApplicationOptions appOptions;
        appOptions.platform = fakePlatform(dir.path());
        // The one real part put into the fake platform: signatures are checked for real, against
        // the devkit's key. It has to follow the assignment of the platform, which would replace
        // it.
        appOptions.platform.codeTrust = std::make_unique<LinuxCodeTrust>(publisherKey);
        auto *runner = new FakeInstallerRunner;
        // The platform owns the runner from here on; the plain pointer is kept to read what was
        // installed, and is good only as long as the application holds it.
        appOptions.platform.installerRunner.reset(runner);
        Timing timing = Timing::fast();
        // A real server on a busy machine: the network waits stay roomy.
        timing.backendTimeout = std::chrono::milliseconds(15000);
        timing.downloadStall = std::chrono::milliseconds(15000);
        appOptions.timing = timing;
        appOptions.extraCaFiles = {server.caFile()};
        Application app(std::move(appOptions));
        app.context().logger().setConsoleSink({});
        // The host and the exit function are set before start(), so that the first requests
        // already go to the devkit.
        app.context().httpClient().setDefaultHost(server.apiHost());
        QList<int> exits;
        // Records the exit code and lets the test process live on to check it.
        app.context().updateInstaller().setExitFunction([&exits](int code) { exits << code; });

        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.rootView(), 10000);
        // The number of startup routines and the version check's place at the end are fixed here,
        // so adding or reordering one means changing these lines.
        QCOMPARE(app.startupRoutines().size(), size_t(6));
        QCOMPARE(app.startupRoutines().back().name, QStringLiteral("useCheckVersion"));
        Navigator &nav = app.rootView()->navigator();
        QTRY_VERIFY_WITH_TIMEOUT(UpdateModal::current(nav), 20000);
        UpdateModal *modal = UpdateModal::current(nav);
        if (modal->scaleIn())
            modal->scaleIn()->setCurrentTime(modal->scaleIn()->duration());
        QCOMPARE(modal->state()->closable(), false);
        // A forced update must not merely disable its close button: there must be none at all.
        QVERIFY(!modal->findChild<QPushButton *>(QStringLiteral("updateClose")));
        QCOMPARE(modal->lastVersion(), QStringLiteral("27.0.0"));
        QCOMPARE(modal->fileUrl(), server.ready.value(QStringLiteral("updateUrl")).toString());
        save(&app.window(), QStringLiteral("e2e_update_forced"));

        QList<int> percents;
        // Connected before the button is clicked, so that no early progress is missed.
        connect(modal->state().get(), &UpdateModalState::changed, this, [&percents, state = modal->state()] {
            if (state->downloading())
                percents << state->percent();
        });
        bool shot = false;
        connect(modal->state().get(), &UpdateModalState::changed, this, [&, state = modal->state()] {
            // Only the first report from 30 to 70 percent is photographed: with 10, 35 and 50 the
            // picture is taken at 35, and the flag holds back the one at 50.
            if (!shot && state->downloading() && state->percent() >= 30 && state->percent() <= 70) {
                shot = true;
                save(&app.window(), QStringLiteral("e2e_update_downloading"));
            }
        });
        QTest::mouseClick(modal->findChild<QPushButton *>(QStringLiteral("updateButton")), Qt::LeftButton);
        QVERIFY(modal->findChild<QProgressBar *>(QStringLiteral("updateProgress"))->isVisible());

        // Waits for exactly one exit with code 0; any other code never matches and runs into the
        // timeout.
        QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 60000);
        const QString corvanet = dir.path() + QStringLiteral("/Documents/Corvanet");
        // The installer must have been started once, with the unpacked .deb and not with the
        // downloaded archive, which the next line expects to be still there.
        QCOMPARE(runner->installed, QStringList{corvanet + QStringLiteral("/installer/corvanet_27.0.0_amd64.deb")});
        QVERIFY(QFileInfo(corvanet + QStringLiteral("/corvanet-27.0.0.zip")).isFile());
        // Progress was visible on the way: some values strictly between the ends.
        int between = 0;
        // Values of 0, 35, 70 and 100 count as two, just enough; a jump from 0 to 100 counts as
        // none and fails.
        for (int p : percents)
            between += (p > 0 && p < 100) ? 1 : 0;
        QVERIFY2(between >= 2, qPrintable(QString::number(percents.size())));
        // Progress may repeat a value but not fall back: 10, 10, 40 passes, 40, 10 does not.
        QVERIFY(std::is_sorted(percents.begin(), percents.end()));
    }
};

QTEST_MAIN(TstUpdateDevkit)
#include "tst_updatedevkit.moc"

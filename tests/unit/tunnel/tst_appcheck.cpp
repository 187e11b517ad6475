// The required-application check: name rules, the backend's list and its
// ten-minute cache, the process listing in tasklist form, and the Linux lister.

#include "unit/api/ApiHarness.h"
#include "support/TaskFailure.h"

#include "core/tunnel/AppCheck.h"
#include "platform/linux/LinuxProcessLister.h"
#include "support/FakeProcessLister.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;

namespace {

// The single route these tests stub and count requests on. A check asks for it only when it has no
// names young enough to reuse.
const QString kConfigPath = QStringLiteral("/proxy/vostra/api/v1/config/user-client");

// Both arguments are Json rather than bool and string, so a test can send a wrongly typed value,
// such as the text "true" or the number 1234. A discarded processName leaves the key out
// altogether.
Reply checkConfig(const Json &enable, const Json &processName)
{
    Json config{{"enable", enable}};
    if (!processName.is_discarded())
        config["processName"] = processName;
    // A zero code marks success. The failure tests build their own bodies, with another code, an
    // HTTP error status or a misshapen data object.
    return Reply::json({{"code", 0}, {"msg", ""}, {"data", {{"appRunCheckConfig", config}}}});
}

// A tasklist /FO CSV /NH sample as Windows prints it.
const char *const kTasklistSample =
    "\r\n"
    "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
    "\"System\",\"4\",\"Services\",\"0\",\"2,148 K\"\r\n"
    "\"svchost.exe\",\"1232\",\"Services\",\"0\",\"22,568 K\"\r\n"
    "   \"SLACK.EXE\",\"5560\",\"Console\",\"1\",\"180,400 K\"   \r\n"
    "\"C:\\Program Files\\Notes\\notes.exe\",\"7000\",\"Console\",\"1\",\"1 K\"\r\n"
    "\"\",\"7001\"\r\n"
    "no-comma-line.EXE\r\n";

} // namespace

// One HTTPS server lives for the whole run, while each test of the check builds its own harness,
// lister and AppCheck. The name cache therefore starts empty in every test, and a stubbed reply
// must be in place before the check that should see it.
class AppCheckTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(server.start()); }
    // Qt Test runs this before each test function and each data row. Clearing the recorded
    // requests lets the cache test expect exact totals of 1 and 2.
    void init()
    {
        server.clearRoutes();
        server.clearRequests();
    }

    // ---- text rules ---------------------------------------------------------

    void normalise_data()
    {
        // Normalising drops blanks, directory, case and one .exe ending, so that a configured name
        // and a listed one can be compared as equal strings.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("normalised");
        QTest::newRow("full path, upper case, blanks") << QStringLiteral("  C:\\Program Files\\Corp\\SLACK.EXE ")
                                                       << QStringLiteral("slack");
        QTest::newRow("forward slashes") << QStringLiteral("/opt/tools/Notes.exe") << QStringLiteral("notes");
        // Shows that the ending is cut once and not in a loop: "a.exe.exe" gives "a.exe", not "a".
        QTest::newRow("only one .exe is stripped") << QStringLiteral("a.exe.exe") << QStringLiteral("a.exe");
        QTest::newRow("other ending kept") << QStringLiteral("tool.bat") << QStringLiteral("tool.bat");
        QTest::newRow("linux name") << QStringLiteral("corvanet-helper") << QStringLiteral("corvanet-helper");
        // An empty result means there is no usable name. QString() also compares equal to a
        // non-null empty string, so this row accepts either.
        QTest::newRow("lone .exe") << QStringLiteral(".exe") << QString();
        QTest::newRow("trailing separator") << QStringLiteral("C:\\dir\\") << QString();
    }

    void normalise()
    {
        QFETCH(QString, name);
        QFETCH(QString, normalised);
        QCOMPARE(AppCheck::normalizeProcessName(name), normalised);
    }

    void splitNames_data()
    {
        // Splitting only trims and drops blank entries. Case, the .exe ending and inner spaces
        // survive, because these strings are later returned for display.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        // One full-width and one ASCII comma with a blank entry between them.
        QTest::newRow("mixed commas") << QStringLiteral("corvanet-helper.exe，Slack.exe, , Notes.EXE")
                                      << QStringList{QStringLiteral("corvanet-helper.exe"), QStringLiteral("Slack.exe"),
                                                     QStringLiteral("Notes.EXE")};
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("only separators") << QStringLiteral(" ,，, ") << QStringList();
        QTest::newRow("one") << QStringLiteral("  a b.exe  ") << QStringList{QStringLiteral("a b.exe")};
        QTest::newRow("semicolon is no separator") << QStringLiteral("a;b") << QStringList{QStringLiteral("a;b")};
    }

    void splitNames()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QCOMPARE(AppCheck::splitProcessNames(text), names);
    }

    void csvField()
    {
        QCOMPARE(AppCheck::firstCsvField(QStringLiteral("\"svchost.exe\",\"1232\"")), QStringLiteral("svchost.exe"));
        QCOMPARE(AppCheck::firstCsvField(QStringLiteral("plain")), QStringLiteral("plain"));
        // Quotes are dropped wherever they occur, so the doubled pair yields "ab" and not a
        // literal quote between the letters.
        QCOMPARE(AppCheck::firstCsvField(QStringLiteral("\"a\"\"b\",x")), QStringLiteral("ab"));
        // With mixed separators the cut comes after the last one of either kind. The extension
        // stays, since removing it belongs to normalising.
        QCOMPARE(AppCheck::extractBaseName(QStringLiteral("C:\\x/y\\z.exe")), QStringLiteral("z.exe"));
    }

    void tasklistParsing()
    {
        // Seven non-blank lines give six names: the entry with the empty quoted name adds nothing.
        // The indented SLACK.EXE line and the line without a comma must still be read.
        const QSet<QString> names = AppCheck::runningNames(QString::fromUtf8(kTasklistSample));
        // The extra parentheses keep the preprocessor from taking the commas inside the braces as
        // macro argument separators.
        QCOMPARE(names, (QSet<QString>{QStringLiteral("system idle process"), QStringLiteral("system"),
                                       QStringLiteral("svchost"), QStringLiteral("slack"), QStringLiteral("notes"),
                                       QStringLiteral("no-comma-line")}));
    }

    // ---- the check ------------------------------------------------------------

    void disabledCheckPassesWithoutListing()
    {
        server.reply("GET", kConfigPath, checkConfig(false, "Slack.exe"));
        ApiHarness h(server);
        FakeProcessLister lister;
        AppCheck check(h.api, &lister, h.clock, h.timing);
        const AppCheckResult result = QCoro::waitFor(check.check());
        QVERIFY(result.passed);
        // The backend did send Slack.exe, but a disabled check reports no names, so the caller has
        // nothing to show.
        QVERIFY(result.processNames.isEmpty());
        QCOMPARE(lister.calls, 0);
    }

    void enableMustBeJsonTrue()
    {
        // Sends the JSON string "true", not the boolean. It counts as disabled, so the check
        // passes and takes no listing.
        server.reply("GET", kConfigPath, checkConfig("true", "Slack.exe"));
        ApiHarness h(server);
        FakeProcessLister lister;
        AppCheck check(h.api, &lister, h.clock, h.timing);
        QVERIFY(QCoro::waitFor(check.check()).passed);
        QCOMPARE(lister.calls, 0);
    }

    void requiredAppRunning_data()
    {
        QTest::addColumn<QStringList>("running");
        QTest::addColumn<bool>("passed");
        // One match out of the three configured names is enough: slack.exe meets Slack.exe
        // although neither of the others runs.
        QTest::newRow("differs only in case") << QStringList{QStringLiteral("explorer.exe"), QStringLiteral("slack.exe")}
                                              << true;
        QTest::newRow("full path in the listing") << QStringList{QStringLiteral("D:\\Apps\\NOTES.exe")} << true;
        // "slacker" begins with "slack" but must not match, so whole normalised names are
        // compared, not prefixes.
        QTest::newRow("none running") << QStringList{QStringLiteral("explorer.exe"), QStringLiteral("slacker.exe")}
                                      << false;
        QTest::newRow("nothing running") << QStringList() << false;
    }

    void requiredAppRunning()
    {
        QFETCH(QStringList, running);
        QFETCH(bool, passed);
        server.reply("GET", kConfigPath, checkConfig(true, "corvanet-helper.exe，Slack.exe, , Notes.EXE"));
        ApiHarness h(server);
        FakeProcessLister lister;
        lister.setRunning(running);
        AppCheck check(h.api, &lister, h.clock, h.timing);
        const AppCheckResult result = QCoro::waitFor(check.check());
        QCOMPARE(result.passed, passed);
        // The names as configured (trimmed, blank one dropped), for the screen's message.
        QCOMPARE(result.processNames, (QStringList{QStringLiteral("corvanet-helper.exe"), QStringLiteral("Slack.exe"),
                                                   QStringLiteral("Notes.EXE")}));
        // One listing serves all three names; the lister is not called once per name.
        QCOMPARE(lister.calls, 1);
    }

    void failedListingFailsTheCheck()
    {
        server.reply("GET", kConfigPath, checkConfig(true, "slack"));
        ApiHarness h(server);
        FakeProcessLister lister;
        lister.setRunning({QStringLiteral("slack.exe")});
        // The required app is in the listing, so only the exit code can make this check fail.
        // Output from a listing that ended with an error is not used as proof.
        lister.exitCode = 1;
        AppCheck check(h.api, &lister, h.clock, h.timing);
        QVERIFY(!QCoro::waitFor(check.check()).passed);

        // A lister that cannot start is a different outcome from a non-zero exit: the task itself
        // fails and failureOf captures the text, where the case above still returned a result with
        // passed false.
        lister.failToStart = true;
        const std::optional<QString> failure = QCoro::waitFor(failureOf(check.check()));
        QVERIFY(failure.has_value());

        // Without a lister an enabled check ends in a failure too, rather than passing by default.
        AppCheck noListing(h.api, nullptr, h.clock, h.timing);
        QVERIFY(QCoro::waitFor(failureOf(noListing.check())).has_value());
    }

    void namesNormalisingToNothingFail()
    {
        server.reply("GET", kConfigPath, checkConfig(true, ".exe, .EXE"));
        ApiHarness h(server);
        FakeProcessLister lister;
        // If empty names were compared, this entry would also normalise to nothing and match,
        // letting the check pass.
        lister.setRunning({QStringLiteral(".exe")});
        AppCheck check(h.api, &lister, h.clock, h.timing);
        const AppCheckResult result = QCoro::waitFor(check.check());
        QVERIFY(!result.passed);
        // Both names are still reported as configured, although neither can ever be matched.
        QCOMPARE(result.processNames.size(), 2);
        QCOMPARE(lister.calls, 0); // nothing to look for
    }

    void processNameOfAnotherType()
    {
        // A JSON number is turned into its text, "1234", and then treated like any other name, so
        // the listed 1234.exe satisfies it.
        server.reply("GET", kConfigPath, checkConfig(true, 1234));
        ApiHarness h(server);
        FakeProcessLister lister;
        lister.setRunning({QStringLiteral("1234.exe")});
        AppCheck check(h.api, &lister, h.clock, h.timing);
        const AppCheckResult result = QCoro::waitFor(check.check());
        QCOMPARE(result.processNames, QStringList{QStringLiteral("1234")});
        QVERIFY(result.passed);
    }

    void namesAreCachedForTenMinutes()
    {
        server.reply("GET", kConfigPath, checkConfig(true, "slack.exe"));
        ApiHarness h(server);
        FakeProcessLister lister;
        lister.setRunning({QStringLiteral("slack.exe")});
        AppCheck check(h.api, &lister, h.clock, h.timing);
        QVERIFY(QCoro::waitFor(check.check()).passed);
        QCOMPARE(server.requestsTo(kConfigPath).size(), 1);

        // One millisecond short of the lifetime, the stored names must still be used.
        h.clock.advanceMs(h.timing.appNameCache.count() - 1);
        QVERIFY(QCoro::waitFor(check.check()).passed);
        QCOMPARE(server.requestsTo(kConfigPath).size(), 1); // still cached
        QCOMPARE(lister.calls, 2);                          // the process list is taken every time

        // The reply changes while the old names are still cached, so seeing zoom.exe below proves
        // a new fetch. The extra millisecond makes the age exactly the full lifetime, which
        // already counts as expired. The check made just before did not extend it: age runs from
        // the fetch, not from the last use.
        server.reply("GET", kConfigPath, checkConfig(true, "zoom.exe"));
        h.clock.advanceMs(1);
        const AppCheckResult later = QCoro::waitFor(check.check());
        QCOMPARE(server.requestsTo(kConfigPath).size(), 2);
        QVERIFY(!later.passed);
        QCOMPARE(later.processNames, QStringList{QStringLiteral("zoom.exe")});
    }

    void backendFailureKeepsLastNames()
    {
        ApiHarness h(server);
        FakeProcessLister lister;
        lister.setRunning({QStringLiteral("slack.exe")});
        AppCheck check(h.api, &lister, h.clock, h.timing);

        // First fetch fails: nothing is required yet, so the check passes.
        server.reply("GET", kConfigPath, Reply::json({{"code", 1}}, 500));
        QVERIFY(QCoro::waitFor(check.check()).passed);
        QCOMPARE(lister.calls, 0);

        // The clock has not moved since the failed fetch, so getting zoom.exe here shows that a
        // failure is not cached as an empty list.
        server.reply("GET", kConfigPath, checkConfig(true, "zoom.exe"));
        QVERIFY(!QCoro::waitFor(check.check()).passed);

        // Later failures (a refusal, a wrong shape, no answer) keep the names and ask again each time.
        h.clock.advanceMs(h.timing.appNameCache.count());
        // The clock stands still during the loop. If a failed fetch renewed the old names'
        // lifetime, only the first round would send a request and the total would fall short of
        // three.
        const int before = server.requestsTo(kConfigPath).size();
        for (const Reply &reply : {Reply::json({{"code", 7}, {"data", nullptr}}),
                                   Reply::json({{"code", 0}, {"data", {{"appRunCheckConfig", "on"}}}}),
                                   Reply::json({{"code", 1}}, 502)}) {
            server.reply("GET", kConfigPath, reply);
            const AppCheckResult result = QCoro::waitFor(check.check());
            QVERIFY(!result.passed);
            QCOMPARE(result.processNames, QStringList{QStringLiteral("zoom.exe")});
        }
        QCOMPARE(server.requestsTo(kConfigPath).size(), before + 3);
    }

    // ---- Linux listing ------------------------------------------------------

    void linuxListerSeesThisProcess()
    {
        LinuxProcessLister lister;
        const ProcessListing listing = QCoro::waitFor(lister.list());
        QCOMPARE(listing.exitCode, 0);
        const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        // Names from runningNames are lower case, so the executable's own name is lowered before
        // the lookup.
        QVERIFY2(AppCheck::runningNames(listing.output).contains(self.toLower()), qPrintable(self));
        // Looks for the end of the quoted name field followed directly by the quoted process id,
        // the column order that tasklist uses.
        QVERIFY(listing.output.contains(QStringLiteral("\",\"%1\"").arg(QCoreApplication::applicationPid())));
    }

    void linuxListerReadsATree()
    {
        // Stands in for /proc: numbered directories holding an exe link or comm and cmdline files.
        QTemporaryDir root;
        auto write = [&](const QString &rel, const QByteArray &data) {
            QDir().mkpath(QFileInfo(root.filePath(rel)).path());
            QFile f(root.filePath(rel));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        };
        // An executable link we may read (a deleted file keeps its name).
        QDir().mkpath(root.filePath(QStringLiteral("10")));
        // The link target need not exist, since the name comes from the link text. The "
        // (deleted)" suffix must go before normalising, or the name would not come out as "slack".
        QVERIFY(QFile::link(QStringLiteral("/opt/app/Slack (deleted)"), root.filePath(QStringLiteral("10/exe"))));
        // No link: argv[0] when it agrees with the kernel's short name.
        write(QStringLiteral("20/comm"), "corvanet-helper\n");
        // The length is given because cmdline separates arguments with NUL bytes, and a plain C
        // string would end at the first: 31 + 1 + 6 + 1 = 39. Linux cuts comm to 15 characters,
        // exactly "corvanet-helper", so the full name can come only from argv[0].
        write(QStringLiteral("20/cmdline"), QByteArray("/usr/bin/corvanet-helper-daemon\0--flag\0", 39));
        // argv[0] rewritten by the program: the short name is used.
        write(QStringLiteral("30/comm"), "sshd\n");
        // Taking the part after the last slash would give "0" here, which does not agree with
        // "sshd", so comm wins.
        write(QStringLiteral("30/cmdline"), QByteArray("sshd: user@pts/0\0", 17));
        write(QStringLiteral("self/comm"), "ignored\n"); // not a process number
        const ProcessListing listing = LinuxProcessLister::readProcTree(root.path());
        QCOMPARE(AppCheck::runningNames(listing.output),
                 (QSet<QString>{QStringLiteral("slack"), QStringLiteral("corvanet-helper-daemon"), QStringLiteral("sshd")}));

        // An unreadable root must be a failure, not an empty listing, which would look as if no
        // process were running.
        LinuxProcessLister missing(root.filePath(QStringLiteral("nope")));
        QVERIFY(QCoro::waitFor(failureOf(missing.list())).has_value());
    }

private:
    TestHttpsServer server;
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file
// rather than in a header.
CORVANET_TEST_GUILESS_MAIN(AppCheckTest)
#include "tst_appcheck.moc"

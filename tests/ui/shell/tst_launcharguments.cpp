// The client's own command line: --version and --help answer and exit without
// a display, Qt's options pass through, anything else is refused clearly.
#include "app/LaunchArguments.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QtTest>

using namespace corvanet;

// The table rows feed argument lists straight to readLaunchArguments(). The last test starts the
// built program as a child process, so that exit codes and the split between stdout and stderr are
// covered too.
class TestLaunchArguments : public QObject {
    Q_OBJECT

private slots:
    void reading_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("textContains");
        // The action travels through the table as an int; reading() casts read.action the same way
        // before it compares.
        const int run = int(LaunchArguments::Action::Run);
        const int version = int(LaunchArguments::Action::PrintVersion);
        const int help = int(LaunchArguments::Action::PrintHelp);
        const int refuse = int(LaunchArguments::Action::Refuse);
        QTest::newRow("nothing") << QStringList{} << run << "";
        QTest::newRow("--version") << QStringList{"--version"} << version << CORVANET_VERSION " (build " CORVANET_BUILD_CODE ")";
        QTest::newRow("-v") << QStringList{"-v"} << version << CORVANET_VERSION;
        QTest::newRow("--help") << QStringList{"--help"} << help << "--version";
        QTest::newRow("-h") << QStringList{"-h"} << help << "--help";
        QTest::newRow("qt option with value") << QStringList{"-platform", "offscreen"} << run << "";
        QTest::newRow("qt option, value attached") << QStringList{"--platform=offscreen"} << run << "";
        QTest::newRow("qt flag") << QStringList{"-reverse"} << run << "";
        // -style takes the next argument whatever it looks like, so --help is used up as its value
        // and the result is Run, not PrintHelp.
        QTest::newRow("qt option's value is not read as an option") << QStringList{"-style", "--help"} << run << "";
        QTest::newRow("version after a qt option") << QStringList{"-platform", "offscreen", "--version"} << version
                                                  << CORVANET_VERSION;
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << refuse << "unknown option --frobnicate";
        // -reverse takes no value. If it were read as an option with one, -x would be swallowed
        // and the row would end in Run.
        QTest::newRow("unknown after a good one") << QStringList{"-reverse", "-x"} << refuse << "unknown option -x";
        QTest::newRow("qt option without its value") << QStringList{"-platform"} << refuse << "-platform needs a value";
        QTest::newRow("stray argument") << QStringList{"file.txt"} << refuse << "unexpected argument file.txt";
    }

    void reading()
    {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QFETCH(QString, textContains);
        // The first element stands for the program name; the rows list only what follows it.
        std::vector<std::string> argv{"corvanet"};
        for (const QString &a : args)
            argv.push_back(a.toStdString());
        const LaunchArguments read = readLaunchArguments(argv);
        QCOMPARE(int(read.action), action);
        QVERIFY2(QString::fromStdString(read.text).contains(textContains), read.text.c_str());
        // Whatever the reason for a refusal, its text must also point the user to the help.
        if (read.action == LaunchArguments::Action::Refuse)
            QVERIFY(QString::fromStdString(read.text).contains(QStringLiteral("corvanet --help")));
    }

    // The built program, started the way a user types it, with no display at all.
    void theProgramAnswersWithoutADisplay()
    {
        const QString program = QStringLiteral(CORVANET_TEST_BINARY_DIR "/bin/corvanet");
        // QT_QPA_PLATFORM goes as well as the display variables: a test run that sets it to
        // offscreen would let the program start a GUI and hide that it needs one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));

        QProcess version;
        version.setProcessEnvironment(env);
        version.start(program, {QStringLiteral("--version")});
        // False on a failed start as well as after ten seconds, so a program that hangs fails the
        // test instead of blocking it.
        QVERIFY(version.waitForFinished(10000));
        QCOMPARE(version.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(version.readAllStandardOutput()),
                 QStringLiteral("Corvanet " CORVANET_VERSION " (build " CORVANET_BUILD_CODE ")\n"));

        QProcess unknown;
        unknown.setProcessEnvironment(env);
        unknown.start(program, {QStringLiteral("--frobnicate")});
        QVERIFY(unknown.waitForFinished(10000));
        // A refusal exits with 2 and writes to stderr only, so a script that captures stdout gets
        // nothing from it.
        QCOMPARE(unknown.exitCode(), 2);
        QVERIFY(unknown.readAllStandardOutput().isEmpty());
        QVERIFY(QString::fromUtf8(unknown.readAllStandardError()).contains(QStringLiteral("unknown option --frobnicate")));
    }
};

CORVANET_TEST_APPLESS_MAIN(TestLaunchArguments)
#include "tst_launcharguments.moc"

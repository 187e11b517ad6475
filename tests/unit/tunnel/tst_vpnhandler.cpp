// VpnHandler and its binding against the scriptable test core
// (tests/support/testcore), with a fake network listing.

#include "support/FakeNetworkListing.h"
#include "support/TestCoreControl.h"
#include "support/TestEnv.h"
#include "core/logging/AppLogger.h"
#include "core/tunnel/CoreLibrary.h"
#include "core/tunnel/VpnHandler.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanet;

// Lets QTest columns and QFETCH carry the optional inside a QVariant. The macro has to stand at
// global scope, outside the namespaces.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// One handler with its own logger and listing; the console lines are kept.
struct VpnHandlerEnv {
    QTemporaryDir dir;
    test::TempSystemPaths paths{dir.path()};
    AppLogger logger{paths};
    QStringList lines;
    Timing timing = Timing::fast();
    test::FakeNetworkListing listing;
    // Declared last, so it is destroyed first, while the logger, timing and listing it was given
    // still exist.
    VpnHandler handler;

    // The library is not loaded here. Each test calls init() itself, which lets the tests for a
    // missing library build an environment first and check the failure afterwards.
    explicit VpnHandlerEnv(const QString &libraryPath = test::testCorePath())
        : handler(logger, timing, listing, libraryPath)
    {
        logger.setConsoleSink([this](const QString &line) { lines << line; });
    }

    // Finds the marker anywhere in a line, so logged text that contains it would count as well.
    QStringList severe() const { return lines.filter(QStringLiteral("[SEVERE]")); }
};

// Collects the event maps handed to a listener as one JSON array text.
struct Events {
    // Starts as an array and not as null, so that a run without events reads as [] in text().
    Json list = Json::array();
    CoreEventListener listener()
    {
        // The callback refers to this object, which must stay in place for as long as the handler
        // may call it.
        return [this](const Json &event) { list.push_back(event); };
    }
    QString text() const { return dumpJson(list); }
    int size() const { return int(list.size()); }
};

// Gives the events of exactly one poll. The poll is made directly and the event loop does not run
// between setting and cancelling the listener, so no timer tick can add events.
QString eventsOf(VpnHandler &handler)
{
    Events events;
    handler.listenerSet(events.listener());
    handler.poll();
    handler.listenerCancel();
    return events.text();
}

// Three values to be masked stand beside ones that must stay readable, such as the public key. The
// two Chinese characters take six bytes in UTF-8, so a buffer sized by characters would be too
// short.
const QString kSecretConfig = QStringLiteral(
    R"({"log":{"level":"info"},"inbounds":[{"type":"tun","tag":"tun-inbound"}],)"
    R"("endpoints":[{"type":"wireguard","private_key":"cPRIVATEkey=","peers":[{"public_key":"sPUBLICkey=",)"
    R"("pre_shared_key":"pSHAREDkey=","address":"198.51.100.7"}]}],)"
    R"("outbounds":[{"type":"socks","password":"hunter2","remark":"北京"}]})");

} // namespace

// The tests script the core through keys: "status" and "netinfo" set its answers, the keys ending
// in "_calls" count the calls, and "last_config" returns what connect received. A key must be set
// before the handler call that reads it. The binding works without an event loop, while the timer
// and the connect delay need one, hence the waits in those tests.
class TestVpnHandler : public QObject {
    Q_OBJECT

private:
    test::TestCoreControl core_{"full"};
    // Controls the second library, which has no "close" entry point. Its state is separate from
    // that of the full one.
    test::TestCoreControl coreWithoutClose_{"noclose"};

private slots:
    void init()
    {
        // Answers and counters live in the loaded libraries and not in VpnHandlerEnv, so without a
        // reset they would carry over from one test to the next.
        core_.reset();
        coreWithoutClose_.reset();
    }

    void statusMapping_data()
    {
        // The match is exact: another case or a leading space gives disconnected, as does a word
        // that is not known. "reasserting" is shown as connecting because the tunnel is not usable
        // again yet.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("disconnecting") << "disconnecting" << "VpnStatus.disconnecting";
        QTest::newRow("reasserting") << "reasserting" << "VpnStatus.connecting";
        QTest::newRow("connected") << "connected" << "VpnStatus.connected";
        QTest::newRow("connecting") << "connecting" << "VpnStatus.connecting";
        QTest::newRow("disconnected") << "disconnected" << "VpnStatus.disconnected";
        QTest::newRow("invalid") << "invalid" << "VpnStatus.disconnected";
        QTest::newRow("other case") << "Connected" << "VpnStatus.disconnected";
        QTest::newRow("padded") << " connected" << "VpnStatus.disconnected";
        QTest::newRow("empty") << "" << "VpnStatus.disconnected";
        QTest::newRow("unknown") << "starting" << "VpnStatus.disconnected";
    }

    void statusMapping()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Checked twice: first the mapping alone, then the same text on its way through the core
        // and the binding.
        QCOMPARE(toString(StrStuToEnumStu(text)), expected);

        VpnHandlerEnv env;
        env.handler.init();
        core_.set("status", text.toUtf8());
        QCOMPARE(toString(env.handler.getVpnStatus()), expected);
        // Each query asks the core once; no status is remembered from before.
        QCOMPARE(core_.count("status_calls"), 1);
    }

    void pollEvents_data()
    {
        // The order is fixed. Status, flow and duration come with every poll, and log and
        // singboxLog follow when their text is not empty. A missing status or count is left out of
        // its event, while a missing duration becomes "0".
        QTest::addColumn<QByteArray>("netInfo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty object")
            << QByteArray("{}") << R"([{"type":"status"},{"type":"flow"},{"type":"duration","duration":"0"}])";
        // The engine text is split at "-sLog-", so "a-sLog-b b-sLog-c" gives a, "b b" and c; the
        // space inside the second line is kept.
        QTest::newRow("everything")
            << QByteArray(R"({"status":"connected","sent":"2048","received":"4096","duration":"61000",)"
                          R"("log":"driver up","singboxLog":"a-sLog-b b-sLog-c"})")
            << R"([{"type":"status","status":"connected"},{"type":"flow","sent":"2048","received":"4096"},)"
               R"({"type":"duration","duration":"61000"},{"type":"log","log":"driver up"},)"
               R"({"type":"singboxLog","singboxLog":["a","b b","c"]}])";
        QTest::newRow("empty log texts give no log events")
            << QByteArray(R"({"status":"connecting","log":"","singboxLog":""})")
            << R"([{"type":"status","status":"connecting"},{"type":"flow"},{"type":"duration","duration":"0"}])";
        QTest::newRow("one engine line")
            << QByteArray(R"({"singboxLog":"INFO started"})")
            << R"([{"type":"status"},{"type":"flow"},{"type":"duration","duration":"0"},)"
               R"({"type":"singboxLog","singboxLog":["INFO started"]}])";
        QTest::newRow("null members count as absent")
            << QByteArray(R"({"status":null,"sent":null,"log":null})")
            << R"([{"type":"status"},{"type":"flow"},{"type":"duration","duration":"0"}])";
        // Values are not checked or converted, and unknown members are dropped. An empty duration
        // stays empty, since "0" stands in for a missing one alone.
        QTest::newRow("values passed as received")
            << QByteArray(R"({"status":"weird","sent":"x","duration":"","extra":"ignored"})")
            << R"([{"type":"status","status":"weird"},{"type":"flow","sent":"x"},{"type":"duration","duration":""}])";
    }

    void pollEvents()
    {
        QFETCH(QByteArray, netInfo);
        QFETCH(QString, expected);
        VpnHandlerEnv env;
        env.handler.init();
        core_.set("netinfo", netInfo);
        QCOMPARE(eventsOf(env.handler), expected);
    }

    void malformedNetInfoFailsAtTheFaultyMember_data()
    {
        QTest::addColumn<QByteArray>("netInfo");
        // Members are read one after another while the events are handed over, so a fault stops
        // the poll at that member and the earlier events have already gone out. A bad "sent" comes
        // after the status event, giving 1; a bad singboxLog comes after status, flow, duration
        // and log, giving 4. Text that is not an object fails before the first event.
        QTest::addColumn<int>("eventsBeforeFailure");
        QTest::newRow("not json") << QByteArray("{status") << 0;
        QTest::newRow("array") << QByteArray("[]") << 0;
        QTest::newRow("string") << QByteArray(R"("connected")") << 0;
        QTest::newRow("number status") << QByteArray(R"({"status":1})") << 0;
        QTest::newRow("number sent") << QByteArray(R"({"status":"connected","sent":10})") << 1;
        QTest::newRow("object duration") << QByteArray(R"({"duration":{}})") << 2;
        QTest::newRow("list log") << QByteArray(R"({"log":["x"]})") << 3;
        QTest::newRow("number engine log") << QByteArray(R"({"log":"x","singboxLog":7})") << 4;
    }

    void malformedNetInfoFailsAtTheFaultyMember()
    {
        QFETCH(QByteArray, netInfo);
        QFETCH(int, eventsBeforeFailure);
        VpnHandlerEnv env;
        env.handler.init();
        core_.set("netinfo", netInfo);
        Events events;
        env.handler.listenerSet(events.listener());
        // A direct poll() lets the exception out; a poll made by the timer logs it instead, as the
        // next test shows.
        QVERIFY_THROWS_EXCEPTION(std::exception, env.handler.poll());
        QCOMPARE(events.size(), eventsBeforeFailure);
    }

    void badTickIsReportedAndTheNextTickPollsAgain()
    {
        VpnHandlerEnv env;
        env.handler.init();
        // Queues one answer that is used up before the lasting "netinfo" answer applies, so the
        // first tick reads the bad text and later ones read good JSON.
        core_.set("netinfo_push", "not json");
        core_.set("netinfo", R"({"status":"connected","duration":"5"})");
        Events events;
        env.handler.listenerSet(events.listener());
        QCOMPARE(core_.count("netinfo_calls"), 0); // the first poll comes one interval later
        // One good poll without log text gives three events.
        QTRY_VERIFY(events.size() >= 3);
        // The first event received comes from the good tick, so the bad one handed over nothing.
        QCOMPARE(QString::fromStdString(events.list[0].dump()), R"({"type":"status","status":"connected"})");
        QCOMPARE(env.severe().size(), 1);
        QVERIFY(env.severe().first().contains("not a JSON object"));
        // A failed tick must not stop the timer, or the client would stop following the tunnel
        // after one bad answer.
        QVERIFY(env.handler.isListening());
        env.handler.listenerCancel();
    }

    void listenerCancelStopsPollingAndSetReplacesTheTimer()
    {
        VpnHandlerEnv env;
        env.handler.init();
        Events first;
        Events second;
        env.handler.listenerSet(first.listener());
        QTRY_VERIFY(first.size() > 0);
        env.handler.listenerSet(second.listener());
        // Taken right after the change, before the event loop runs, so any later growth would have
        // to come from a first timer that was not stopped.
        const int firstCount = first.size();
        // A poll without log text gives three events, so six mean that the new timer has fired
        // more than once.
        QTRY_VERIFY(second.size() >= 6);
        QCOMPARE(first.size(), firstCount);

        env.handler.listenerCancel();
        QVERIFY(!env.handler.isListening());
        const int polls = core_.count("netinfo_calls");
        // Runs the event loop for five intervals, in which a timer still alive would poll again.
        QTest::qWait(int(env.timing.corePoll.count()) * 5);
        QCOMPARE(core_.count("netinfo_calls"), polls);
    }

    void listenerMayCancelWhileHandlingAnEvent()
    {
        VpnHandlerEnv env;
        env.handler.init();
        core_.set("netinfo", R"({"status":"connected","log":"x"})");
        int handled = 0;
        env.handler.listenerSet([&](const Json &) {
            ++handled;
            // Called from inside the listener itself and repeated for each event, so the handler
            // must cope with losing its listener in the middle of a tick and with a cancel when
            // nothing is set.
            env.handler.listenerCancel();
        });
        // Status, flow, duration and log make four.
        QTRY_COMPARE(handled, 4); // the rest of that tick is still handed over
        QTest::qWait(int(env.timing.corePoll.count()) * 3);
        QCOMPARE(handled, 4);
    }

    void connectLogsMaskedConfigAndPassesItUnchanged()
    {
        VpnHandlerEnv env;
        env.handler.init();
        // The coroutine runs at once up to its first wait, which is why the log line is there
        // before the task is awaited.
        QCoro::Task<> task = env.handler.connect(kSecretConfig);
        // The configuration is logged at once, the core called only after the delay.
        QCOMPARE(env.lines.size(), 1);
        QCOMPARE(core_.count("connect_calls"), 0);
        QCoro::waitFor(std::move(task));
        QCOMPARE(core_.count("connect_calls"), 1);

        const QByteArray utf8 = kSecretConfig.toUtf8();
        QCOMPARE(core_.get("last_config"), utf8);
        // The buffer needs the length in bytes plus one for the closing zero that a C string
        // requires.
        QVERIFY(core_.get("last_config_capacity").toLongLong() >= utf8.size() + 1);

        const QString logged = env.lines.first();
        QVERIFY(logged.startsWith("[INFO]"));
        for (const char *secret : {"cPRIVATEkey=", "pSHAREDkey=", "hunter2"})
            QVERIFY2(!logged.contains(QLatin1String(secret)), secret);
        // One mask each for private_key, pre_shared_key and password.
        QCOMPARE(logged.count("\"******\""), 3);
        QVERIFY(logged.contains("sPUBLICkey="));
        QVERIFY(logged.contains("北京"));
    }

    // A close during the connect delay (sign-out, another line) drops the
    // connect; of two connects in the delay only the later reaches the core.
    void laterCloseOrConnectDropsAPendingConnect()
    {
        VpnHandlerEnv env;
        // Longer than the calls below take, so the close and the second connect fall inside the
        // delay.
        env.timing.connectDelay = std::chrono::milliseconds(100);
        env.handler.init();
        QCoro::Task<> dropped = env.handler.connect(QStringLiteral(R"({"n":1})"));
        env.handler.disconnect();
        // A dropped connect ends its task normally, so callers that await it neither hang nor see
        // an error.
        QCoro::waitFor(std::move(dropped));
        QCOMPARE(core_.count("connect_calls"), 0);

        QCoro::Task<> first = env.handler.connect(QStringLiteral(R"({"n":2})"));
        // Replaces the first connect while that is still waiting; the awaits below show that both
        // tasks finish.
        QCoro::Task<> second = env.handler.connect(QStringLiteral(R"({"n":3})"));
        QCoro::waitFor(std::move(first));
        QCoro::waitFor(std::move(second));
        QCOMPARE(core_.count("connect_calls"), 1);
        QCOMPARE(core_.get("last_config"), QByteArray(R"({"n":3})"));

        // A close after the core has it is an ordinary close.
        env.handler.disconnect();
        QCOMPARE(core_.count("connect_calls"), 1);
    }

    void connectBufferComesFromTheCAllocator()
    {
        // The core may release the buffer with free(); anything but malloc would abort here.
        VpnHandlerEnv env;
        env.handler.init();
        core_.set("free_connect_buffer", "1");
        QCoro::waitFor(env.handler.connect(QStringLiteral(R"({"inbounds":[]})")));
        QCOMPARE(core_.get("last_config"), QByteArray(R"({"inbounds":[]})"));
    }

    void maskConfigSecrets_data()
    {
        // Valid JSON is masked by member name at any depth, with the order kept and values of any
        // type, even whole objects, replaced by the same mask. Text that is not JSON is masked as
        // plain text: in the last row the escaped quote belongs to the value, so the mask has to
        // reach past it to the real closing quote.
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nested, order kept")
            << R"({"z":1,"endpoints":[{"private_key":"k1","peers":[{"public_key":"p","pre_shared_key":"s"}]}],"a":{"password":"pw"}})"
            << R"({"z":1,"endpoints":[{"private_key":"******","peers":[{"public_key":"p","pre_shared_key":"******"}]}],"a":{"password":"******"}})";
        QTest::newRow("non-text values") << R"({"password":1234,"private_key":{"x":"y"}})"
                                         << R"({"password":"******","private_key":"******"})";
        QTest::newRow("no secrets") << R"({"inbounds":[]})" << R"({"inbounds":[]})";
        // (ordinary literals here: moc misreads an escaped quote inside a raw string)
        QTest::newRow("not json") << "broken {\"private_key\": \"k\\\"1\", \"password\":42, \"other\":\"v\""
                                  << "broken {\"private_key\": \"******\", \"password\":\"******\", \"other\":\"v\"";
    }

    void maskConfigSecrets()
    {
        QFETCH(QString, config);
        QFETCH(QString, expected);
        // Qualified because inside this class the plain name would find the test slot.
        QCOMPARE(corvanet::maskConfigSecrets(config), expected);
    }

    // After a failed init() the handler stays usable and behaves as if disconnected: close does
    // nothing, connect finishes without calling a core, and a poll gives the events of an empty
    // answer. Callers therefore need not guard each call.
    void missingLibraryLeavesEverythingANoOp()
    {
        VpnHandlerEnv env(VpnHandler::libraryPathIn(QStringLiteral("/nonexistent-corvanet")));
        try {
            env.handler.init();
            // QFAIL returns from the function and does not throw, so it cannot end up in the catch
            // below.
            QFAIL("loading a missing library must fail");
        } catch (const CoreLibraryError &error) {
            // libraryPathIn() appends /libcore/bin and the library's file name to the folder, and
            // the error names the full path.
            QVERIFY2(QString::fromUtf8(error.what()).contains("/nonexistent-corvanet/libcore/bin/libcore.so"),
                     error.what());
        }
        QVERIFY(!env.handler.isLoaded());
        QCOMPARE(toString(env.handler.getVpnStatus()), toString(VpnStatus::disconnected));
        env.handler.disconnect();
        QCoro::waitFor(env.handler.connect(kSecretConfig));
        QCOMPARE(eventsOf(env.handler),
                 R"([{"type":"status"},{"type":"flow"},{"type":"duration","duration":"0"}])");
        QCOMPARE(core_.count("connect_calls"), 0);
    }

    void missingEntryPointFailsAtItsFirstUseOnly()
    {
        VpnHandlerEnv env(test::testCorePath("noclose"));
        env.handler.init(); // entry points are not looked up yet
        coreWithoutClose_.set("status", "connected");
        coreWithoutClose_.set("netinfo", R"({"status":"connected"})");
        QCOMPARE(toString(env.handler.getVpnStatus()), toString(VpnStatus::connected));
        // Two rounds show that a failed lookup fails in the same way again and is not taken as
        // done.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                env.handler.disconnect();
                QFAIL("a missing \"close\" must fail");
            } catch (const CoreLibraryError &error) {
                QVERIFY2(QString::fromUtf8(error.what()).contains("\"close\""), error.what());
            }
        }
        // The other entry points still work after the failure; each is looked up on its own.
        QCoro::waitFor(env.handler.connect(QStringLiteral("{}")));
        QCOMPARE(coreWithoutClose_.count("connect_calls"), 1);
        QVERIFY(eventsOf(env.handler).contains("connected"));
        // The other library kept its own state.
        QCOMPARE(core_.count("connect_calls"), 0);
    }

    void nullAnswersReadAsNothing()
    {
        VpnHandlerEnv env;
        env.handler.init();
        // A real status is set as well, so reading disconnected proves that the null answer was
        // returned and was not read as text.
        core_.set("status", "connected");
        core_.set("status_null", "1");
        core_.set("netinfo_null", "1");
        QCOMPARE(toString(env.handler.getVpnStatus()), toString(VpnStatus::disconnected));
        // The same events as for an empty object: a null answer is not treated as malformed and
        // does not throw.
        QCOMPARE(eventsOf(env.handler),
                 R"([{"type":"status"},{"type":"flow"},{"type":"duration","duration":"0"}])");
    }

    void startupRoutineOpensAndItsTearDownCloses()
    {
        VpnHandlerEnv env(VpnHandler::libraryPathIn(test::testCoreAppDir()));
        // Loads the library itself, so init() is not called here.
        useVpnHandlerInit(env.handler);
        QVERIFY(env.handler.isLoaded());
        Events events;
        // Gives the tear-down a running timer to stop.
        env.handler.listenerSet(events.listener());
        useVpnHandlerTearDown(env.handler, env.logger);
        // The close is sent even though no connect was made.
        QCOMPARE(core_.count("close_calls"), 1);
        QVERIFY(!env.handler.isListening());
        QVERIFY(env.severe().isEmpty());
    }

    void tearDownReportsAMissingCloseAndStillStopsPolling()
    {
        VpnHandlerEnv env(test::testCorePath("noclose"));
        useVpnHandlerInit(env.handler);
        Events events;
        env.handler.listenerSet(events.listener());
        // The exception from the missing entry point must not leave this call. It becomes one
        // severe log line, and polling is stopped all the same.
        useVpnHandlerTearDown(env.handler, env.logger);
        QVERIFY(!env.handler.isListening());
        QCOMPARE(env.severe().size(), 1);
        QVERIFY(env.severe().first().contains("close"));
    }

    void sysDnsLines_data()
    {
        // The optional is empty when the command failed, which is not the same as a command that
        // printed nothing.
        QTest::addColumn<std::optional<QString>>("output");
        // The output is split at runs of line breaks, each line is trimmed, and repeated lines are
        // dropped with the first one kept. In "a\n  \nb\n\t\nc" both blank lines trim to an empty
        // text and the second is dropped, leaving a, "", b, c. A break at the very end leaves one
        // empty entry.
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("three lines, two equal after trimming")
            << std::optional<QString>("   DNS Servers: 192.0.2.53\r\nHost Name: box\r\n\tDNS Servers: 192.0.2.53  ")
            << QStringList{"DNS Servers: 192.0.2.53", "Host Name: box"};
        QTest::newRow("runs of line breaks split once")
            << std::optional<QString>("a\r\n\r\n\nb\rc\n")
            << QStringList{"a", "b", "c", ""};
        QTest::newRow("blank lines count once")
            << std::optional<QString>("a\n  \nb\n\t\nc") << QStringList{"a", "", "b", "c"};
        QTest::newRow("command failed") << std::optional<QString>() << QStringList{};
    }

    void sysDnsLines()
    {
        QFETCH(std::optional<QString>, output);
        QFETCH(QStringList, expected);
        VpnHandlerEnv env;
        // The fake returns this text in place of running the system command, so the result does
        // not depend on the machine.
        env.listing.output = output;
        QCOMPARE(QCoro::waitFor(env.handler.getSysDns()), expected);
        // One query lists the network settings once.
        QCOMPARE(env.listing.calls, 1);
    }
};


CORVANET_TEST_GUILESS_MAIN(TestVpnHandler)
#include "tst_vpnhandler.moc"

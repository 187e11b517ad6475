// The client's hot code beside the least the same work can cost, in one
// Google Benchmark program (real time per call, in ns):
//
//   log_line/bare_qfile         QFile open(Append) + write + close of one log line
//   log_line/app_logger         AppLogger::i of the same line into the same file
//                               (console echo off: it goes to a terminal or nowhere)
//   convert_1mb/bare_parse_dump nlohmann::ordered_json parse + dump of a 1 MiB
//                               sing-box configuration (UTF-8 in, UTF-8 out)
//   convert_1mb/system_proxy    configconvert::toSystemProxyMode of the same text
//   poll_tick/event_mapping     netInfoToEvents of one core answer, each event read
//                               as the connect screen reads it (EventMessage)
//   line_list/1000_lines        a line-list answer of 1,000 lines parsed and read
//                               into ServerItems (Servers::readServerList)
//
// Every file lives in a temporary folder. Before timing, each measured
// function is checked to do its job on the input, so a broken one cannot pass
// for a fast one.

#include "SingBoxConfig.h"

#include "core/logging/AppLogger.h"
#include "core/tunnel/ConfigConvert.h"
#include "core/tunnel/Servers.h"
#include "core/tunnel/VpnHandler.h"
#include "core/tunnel/VpnTypes.h"
#include "platform/SystemPaths.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace corvanet;

namespace {

class TempPaths : public SystemPaths {
public:
    explicit TempPaths(QString root) : m_root(std::move(root)) {}
    QString documentsDir() const override { return m_root + QStringLiteral("/Documents"); }
    QString appDataDir() const override { return m_root + QStringLiteral("/AppData"); }
    std::optional<QString> userProfileDir() const override { return std::nullopt; }
    QString applicationDir() const override { return m_root; }

private:
    QString m_root;
};

[[noreturn]] void fail(const char *why)
{
    std::fprintf(stderr, "micro bench: %s\n", why);
    std::exit(1);
}

// A line the connect screen writes while connecting.
const QString kLogMessage = QStringLiteral("now: VpnStatus.connecting  new:connected 线路 CN-SH-01 已连接 (12 ms)");

void logLines(benchmark::State &state, const QString &root)
{
    TempPaths paths(root);
    AppLogger logger(paths);
    logger.setConsoleSink({});
    logger.resolveFiles();
    const std::optional<QString> file = logger.getLogFilePath(AppLogger::kAppKey);
    if (!file)
        fail("the logger has no file");
    const qint64 before = QFileInfo(*file).size();
    logger.i(kLogMessage);
    if (QFileInfo(*file).size() <= before)
        fail("the logger wrote nothing");
    for (auto _ : state)
        logger.i(kLogMessage);
}

void bareLines(benchmark::State &state, const QString &root)
{
    // The same file and the same bytes as the logger's line.
    TempPaths paths(root);
    const std::optional<QString> file = AppLogger::getLogsPath(paths.documentsDir(), AppLogger::kAppFileName);
    if (!file)
        fail("no log file");
    const QByteArray line =
        AppLogger::formatLine(AppLogger::Level::Info, QDateTime::currentDateTime(), kLogMessage).toUtf8() + '\n';
    for (auto _ : state) {
        QFile f(*file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(line) != line.size())
            fail("bare write failed");
        f.close();
    }
}

void bareParseDump(benchmark::State &state, const std::string &text)
{
    for (auto _ : state) {
        Json parsed = Json::parse(text);
        std::string out = parsed.dump(-1, ' ', false, Json::error_handler_t::replace);
        benchmark::DoNotOptimize(out.data());
    }
}

void systemProxy(benchmark::State &state, const QString &config)
{
    const configconvert::Converted once = configconvert::toSystemProxyMode(config, QStringLiteral("7890"));
    if (once.error || once.config.contains(QLatin1String(configconvert::kTunTag))
        || !once.config.contains(QLatin1String(configconvert::kMixedTag)))
        fail("the conversion did not convert the configuration");
    for (auto _ : state) {
        configconvert::Converted out = configconvert::toSystemProxyMode(config, QStringLiteral("7890"));
        benchmark::DoNotOptimize(out.config.constData());
    }
}

void pollTick(benchmark::State &state, const QString &netInfo)
{
    int events = 0;
    netInfoToEvents(netInfo, [&events](const Json &event) {
        EventMessage::fromJson(event);
        ++events;
    });
    if (events != 5)
        fail("one poll answer did not give its five events");
    for (auto _ : state) {
        netInfoToEvents(netInfo, [](const Json &event) {
            EventMessage message = EventMessage::fromJson(event);
            benchmark::DoNotOptimize(message.type.constData());
        });
    }
}

void lineList(benchmark::State &state, const std::string &answer)
{
    if (Servers::readServerList(Json::parse(answer)["data"]).size() != 1000)
        fail("the line list does not hold 1,000 lines");
    for (auto _ : state) {
        const Json body = Json::parse(answer);
        QList<ServerItem> lines = Servers::readServerList(body["data"]);
        benchmark::DoNotOptimize(lines.constData());
    }
}

// One core answer while connected, as the stand-in core words it.
QString connectedNetInfo()
{
    return QString::fromStdString(
        Json{{"status", "connected"},
             {"sent", "183204"},
             {"received", "2841977"},
             {"duration", "754000"},
             {"log", "route: default via corvanet0"},
             {"singboxLog", "INFO[0754] outbound/wireguard[wg-ep]: handshake ok-sLog-INFO[0754] dns: exchanged A "
                            "intranet.corva.example 120s"}}
            .dump());
}

std::string lineListAnswer()
{
    Json lines = Json::array();
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i + 1);
        lines.push_back(Json{{"area", i % 2 ? "华东" : "Frankfurt"},
                             {"server", "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1"},
                             {"bandwidth", "100M"},
                             {"remark", "office line " + n},
                             {"sn", "LINE-" + n},
                             {"security", "wireguard"},
                             {"caCertificate", ""},
                             {"wgPort", "51820"},
                             {"udpPingPort", "51821"},
                             {"exports", Json::array({"上海出口", "Frankfurt exit " + n})},
                             {"entryAddress", "entry-" + n + ".corva.example"},
                             {"entryName", "入口 " + n}});
    }
    return Json{{"code", 0}, {"msg", "ok"}, {"data", {{"serverList", lines}}}}.dump();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;

    QTemporaryDir dir;
    if (!dir.isValid())
        fail("no temporary folder");
    const QString root = dir.path();
    const std::string configText = bench::makeSingBoxConfig(1 << 20);
    const QString config = QString::fromStdString(configText);
    const QString netInfo = connectedNetInfo();
    const std::string answer = lineListAnswer();

    benchmark::RegisterBenchmark("log_line/bare_qfile", bareLines, root);
    benchmark::RegisterBenchmark("log_line/app_logger", logLines, root);
    benchmark::RegisterBenchmark("convert_1mb/bare_parse_dump", bareParseDump, configText);
    benchmark::RegisterBenchmark("convert_1mb/system_proxy", systemProxy, config);
    benchmark::RegisterBenchmark("poll_tick/event_mapping", pollTick, netInfo);
    benchmark::RegisterBenchmark("line_list/1000_lines", lineList, answer);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

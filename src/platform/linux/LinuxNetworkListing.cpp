#include "platform/linux/LinuxNetworkListing.h"

#include "platform/linux/ProcessWait.h"

#include <QFile>
#include <QProcess>

#include <chrono>

namespace corvanet {
namespace {

// A safety bound for a stuck tool, not a behavioural interval.
constexpr std::chrono::milliseconds kCommandLimit{30000};

// The command's standard output, or nothing when it could not start or failed.
QCoro::Task<std::optional<QString>> runCommand(QString program, QStringList arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments, QIODevice::ReadOnly);
    // Waiting on the state covers a program that never starts too (no
    // "started" or "finished" signal comes then).
    const auto deadline = std::chrono::steady_clock::now() + kCommandLimit;
    while (process.state() != QProcess::NotRunning) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            process.kill();
            co_return std::nullopt;
        }
        co_await waitForStateChange(process, left);
    }
    if (process.error() == QProcess::FailedToStart || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        co_return std::nullopt;
    co_return QString::fromLocal8Bit(process.readAllStandardOutput());
}

} // namespace

LinuxNetworkListing::LinuxNetworkListing(QString ipProgram, QString resolvectlProgram, QString resolvConfPath)
    : m_ip(std::move(ipProgram)), m_resolvectl(std::move(resolvectlProgram)), m_resolvConf(std::move(resolvConfPath))
{
}

QCoro::Task<std::optional<QString>> LinuxNetworkListing::listNetworkConfiguration()
{
    // Arguments are built outside the co_await expressions: g++ 12 miscompiles
    // braced lists there.
    const QStringList ipArguments{QStringLiteral("addr"), QStringLiteral("show")};
    const QStringList resolvectlArguments{QStringLiteral("dns")};
    std::optional<QString> addresses = co_await runCommand(m_ip, ipArguments);
    if (!addresses)
        co_return std::nullopt;

    QString text = *addresses;
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    std::optional<QString> dns;
    if (!m_resolvectl.isEmpty())
        dns = co_await runCommand(m_resolvectl, resolvectlArguments);
    if (dns) {
        text += *dns;
    } else {
        QFile resolvConf(m_resolvConf);
        if (resolvConf.open(QIODevice::ReadOnly | QIODevice::Text))
            text += QString::fromLocal8Bit(resolvConf.readAll());
    }
    co_return text;
}

} // namespace corvanet

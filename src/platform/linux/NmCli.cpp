/*
 * Runs nmcli as a child process and turns its terse output into rows of fields. The program path
 * is settled at construction, and an empty path means that query() returns at once. Otherwise
 * query() starts the process, suspends its coroutine until the process ends or the time limit
 * passes, and gives the collected output to parseTerse().
 */
#include "platform/linux/NmCli.h"

#include "platform/linux/ProcessWait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <chrono>

namespace corvanet {
namespace {
// A safety bound for a stuck client, not a behavioural interval.
constexpr std::chrono::milliseconds kCommandLimit{10000};
} // namespace

NmCli::NmCli() : m_program(QStandardPaths::findExecutable(QStringLiteral("nmcli"))) {}

NmCli::NmCli(QString program) : m_program(std::move(program)) {}

QList<QStringList> NmCli::parseTerse(const QString &output)
{
    QList<QStringList> rows;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        QString text = line;
        if (text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        if (text.isEmpty())
            continue;
        QStringList fields;
        QString field;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            // A backslash makes the next character literal, so "yes:a\:b" splits into "yes" and
            // "a:b". One at the very end of a line has nothing to escape and is kept as it is.
            if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                field += text.at(++i);
            } else if (c == QLatin1Char(':')) {
                fields << field;
                field.clear();
            } else {
                field += c;
            }
        }
        // The last field has no colon after it; adding it here also keeps a trailing empty field,
        // so "a:" gives two fields.
        fields << field;
        rows << fields;
    }
    return rows;
}

QCoro::Task<std::optional<QList<QStringList>>> NmCli::query(QStringList arguments) const
{
    if (m_program.isEmpty())
        co_return std::nullopt;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps words such as "yes" untranslated, since callers compare them literally.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const QStringList all = QStringList{QStringLiteral("-t"), QStringLiteral("-e"), QStringLiteral("yes")} + arguments;
    process.start(m_program, all, QIODevice::ReadOnly);
    // Waiting on the state also covers a program that never starts.
    const auto deadline = std::chrono::steady_clock::now() + kCommandLimit;
    while (process.state() != QProcess::NotRunning) {
        // The remaining time is worked out anew on each turn, so the change from Starting to
        // Running does not restart the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            process.kill();
            co_return std::nullopt;
        }
        co_await waitForStateChange(process, left);
    }
    // A program that never started still has the default exit status and code, which look like
    // success, so the error is checked as well.
    if (process.error() == QProcess::FailedToStart || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        co_return std::nullopt;
    co_return parseTerse(QString::fromUtf8(process.readAllStandardOutput()));
}

} // namespace corvanet

#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvanet {

// NetworkManager's command-line client in terse mode, run without a shell.
// Absent on machines without NetworkManager; every query then yields nothing.
class NmCli {
public:
    // The "nmcli" found on PATH (none: the client is absent).
    NmCli();
    explicit NmCli(QString program);

    bool isPresent() const { return !m_program.isEmpty(); }

    // Runs nmcli -t -e yes <arguments>; the rows of its output split into
    // fields, or nothing when it is absent, could not start, or failed.
    QCoro::Task<std::optional<QList<QStringList>>> query(QStringList arguments) const;

    // Terse output: one row per line, fields separated by ':', with '\:' and
    // '\\' standing for a literal colon and backslash. Empty lines are skipped.
    static QList<QStringList> parseTerse(const QString &output);

private:
    QString m_program;
};

} // namespace corvanet

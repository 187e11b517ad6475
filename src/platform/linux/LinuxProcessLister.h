#pragma once

#include "platform/ProcessLister.h"

#include <QString>

namespace corvanet {

// Reads the running executables' names from /proc (on a worker thread) and
// writes them in the tasklist CSV form: "name","pid".
class LinuxProcessLister final : public ProcessLister {
public:
    explicit LinuxProcessLister(QString procRoot = QStringLiteral("/proc"));
    QCoro::Task<ProcessListing> list() override;

    // The listing itself, synchronous (tests call it on a fixture tree).
    static ProcessListing readProcTree(const QString &procRoot);

private:
    QString m_procRoot;
};

} // namespace corvanet

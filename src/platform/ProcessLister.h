#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace corvanet {

// The output of one process listing.
struct ProcessListing {
    int exitCode = 0;
    // One line per running process in the form of "tasklist /FO CSV /NH":
    // comma-separated, quoted fields, the first being the program's file name.
    QString output;
};

// Lists the running processes of this computer (Windows: "tasklist /FO CSV /NH").
class ProcessLister {
public:
    virtual ~ProcessLister() = default;
    // Throws std::runtime_error when the listing cannot be taken at all.
    virtual QCoro::Task<ProcessListing> list() = 0;
};

} // namespace corvanet

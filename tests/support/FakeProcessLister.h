#pragma once

#include "platform/ProcessLister.h"

#include <QStringList>

#include <stdexcept>

namespace corvanet::test {

// Hands out a fixed listing in the tasklist CSV form and counts the calls.
class FakeProcessLister final : public ProcessLister {
public:
    int exitCode = 0;
    QString output;
    bool failToStart = false;
    int calls = 0;

    // Lines as "tasklist /FO CSV /NH" prints them.
    void setRunning(const QStringList &imageNames)
    {
        output.clear();
        int pid = 100;
        for (const QString &name : imageNames)
            output += QStringLiteral("\"%1\",\"%2\",\"Console\",\"1\",\"10,240 K\"\r\n").arg(name).arg(pid++);
    }

    QCoro::Task<ProcessListing> list() override
    {
        ++calls;
        if (failToStart)
            throw std::runtime_error("process listing could not be started");
        co_return ProcessListing{exitCode, output};
    }
};

} // namespace corvanet::test

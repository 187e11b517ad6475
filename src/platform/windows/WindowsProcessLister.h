#pragma once

#include "platform/ProcessLister.h"

namespace corvanet {

// "tasklist /FO CSV /NH" from the system folder, run without a shell on a
// worker thread; its output decoded from the console code page.
class WindowsProcessLister final : public ProcessLister {
public:
    QCoro::Task<ProcessListing> list() override;
};

} // namespace corvanet

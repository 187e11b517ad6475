#pragma once

#include "platform/UrlLauncher.h"

namespace corvanet {

// The shell's "open" for absolute URLs only: a file name, a path, a string
// starting with '-' or a file: URL is refused rather than run.
class WindowsUrlLauncher final : public UrlLauncher {
public:
    bool launch(const QUrl &url) override;
};

} // namespace corvanet

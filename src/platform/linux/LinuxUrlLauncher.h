#pragma once

#include "platform/UrlLauncher.h"

namespace corvanet {

// The desktop's URL handlers (xdg-open and friends, through QDesktopServices).
class LinuxUrlLauncher final : public UrlLauncher {
public:
    bool launch(const QUrl &url) override;
};

} // namespace corvanet

/*
 * Hands valid URLs to the desktop's handler and answers false for invalid ones.
 */
#include "platform/linux/LinuxUrlLauncher.h"

#include <QDesktopServices>

namespace corvanet {

bool LinuxUrlLauncher::launch(const QUrl &url)
{
    if (!url.isValid())
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace corvanet

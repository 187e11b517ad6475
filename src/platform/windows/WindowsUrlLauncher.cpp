#include "platform/windows/WindowsUrlLauncher.h"

#include "platform/windows/native/UrlLaunch.h"

namespace corvanet {

bool WindowsUrlLauncher::launch(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    // Fully encoded: blanks and quotes travel as %20 and %22, never as text
    // the shell could split.
    return win::launchUrl(url.toString(QUrl::FullyEncoded).toStdWString());
}

} // namespace corvanet

#pragma once

#include <QUrl>

namespace corvanet {

// Hands an address to the system: web pages open in the user's default
// browser, other schemes in the application registered for them.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // False when the system found nothing to open the address with.
    virtual bool launch(const QUrl &url) = 0;
};

} // namespace corvanet

#pragma once

namespace corvanet {

class Navigator;

// Registers the screen of every route that has one. A route without a
// registered screen shows the navigator's error page.
void registerRoutes(Navigator &navigator);

} // namespace corvanet

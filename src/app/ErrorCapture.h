#pragma once

namespace corvanet {

class AppLogger;

// Routes every error nobody caught to the logger: Qt's critical and fatal
// messages, exceptions escaping event handlers, and std::terminate. The
// message handler and terminate handler are process-wide by nature, so the
// logger they report to is registered here; pass nullptr to detach it.
void installErrorCapture(AppLogger *logger);

} // namespace corvanet

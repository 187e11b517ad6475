#pragma once

namespace corvanet {

// Whether the process runs as the system's superuser (root). Chromium refuses
// to start its sandbox under that identity.
bool runningAsRoot();

} // namespace corvanet

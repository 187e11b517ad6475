#include "platform/ProcessIdentity.h"

namespace corvanet {

// Windows has no root identity: an elevated administrator keeps its own
// account, and Chromium's sandbox runs under it.
bool runningAsRoot()
{
    return false;
}

} // namespace corvanet

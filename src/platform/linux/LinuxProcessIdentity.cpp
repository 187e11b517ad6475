/*
 * Root is judged by effective user id, so setuid-root starts count too.
 */
#include "platform/ProcessIdentity.h"

#include <unistd.h>

namespace corvanet {

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

} // namespace corvanet

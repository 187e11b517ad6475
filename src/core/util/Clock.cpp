/*
 * Reads the system's wall clock, which may jump when reset.
 */
#include "core/util/Clock.h"

#include <QDateTime>

namespace corvanet {

qint64 SystemClock::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace corvanet

/*
 * Copies the compiled-in key text into a byte array for callers.
 */
#include "platform/linux/PublisherKey.h"

#include "corvanet/UpdatePublisherKeyPem.h"

namespace corvanet {

QByteArray builtInPublisherKey()
{
    return QByteArray(kCorvanetUpdatePublisherKeyPem);
}

} // namespace corvanet

#pragma once

#include <QByteArray>

namespace corvanet {

// The update publisher's public key (PEM) this build was configured with
// (CORVANET_UPDATE_PUBKEY_FILE), compiled in; empty when none was given, and
// then no update package is ever trusted.
QByteArray builtInPublisherKey();

} // namespace corvanet

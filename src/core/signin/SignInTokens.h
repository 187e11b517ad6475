#pragma once

#include <QString>

namespace corvanet {

class AppLogger;
class Config;

// Stores the token pair that ends a sign-in (final login, code exchange).
// An access token that is not a JWT with an expiry is reported and nothing
// is stored, so the client is not left signed in to nothing at the next
// start; false then.
bool storeSignInTokens(Config &config, AppLogger &logger, const QString &access, const QString &refresh);

} // namespace corvanet

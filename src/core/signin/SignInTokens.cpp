/*
 * Checks the access token before handing the pair to Config, so that a TokenError becomes a
 * reported error and a false result.
 */
#include "core/signin/SignInTokens.h"

#include "core/logging/AppLogger.h"
#include "core/storage/Config.h"

namespace corvanet {

bool storeSignInTokens(Config &config, AppLogger &logger, const QString &access, const QString &refresh)
{
    try {
        Config::jwtExp(access);
    } catch (const Config::TokenError &err) {
        logger.reportError(QStringLiteral("登录返回的令牌无效: ") + QString::fromUtf8(err.what()));
        return false;
    }
    config.setToken(access, refresh);
    return true;
}

} // namespace corvanet

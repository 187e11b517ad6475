#include "core/storage/Config.h"

#include "core/crypto/Scrambler.h"
#include "core/logging/AppLogger.h"
#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"
#include "core/util/Clock.h"
#include "platform/DataProtection.h"
#include "platform/DeviceInfo.h"
#include "platform/SystemPaths.h"

#include <QDir>
#include <QFile>
#include <QStringConverter>

#include <cstdio>

namespace corvanet {

using namespace PrefKey;

Config::Config(PreferenceStore &prefs, const DeviceInfo &device, DataProtection &protection,
               const SystemPaths &paths, const Clock &clock, AppLogger &logger, QObject *parent)
    : QObject(parent), m_prefs(prefs), m_device(device), m_protection(protection), m_paths(paths), m_clock(clock),
      m_logger(logger)
{
}

QCoro::Task<> Config::init()
{
    const DeviceValues v = m_device.read();
    clientId = v.machineId;
    osVersion = v.majorVersion;
    model = v.productName;
    osBuildNumber = v.buildNumber;
    osType = m_device.osType();

    openStore();
    if (!co_await m_protection.open())
        m_logger.i(QStringLiteral("数据保护密钥不可用，令牌无法读取"));
    loadInfo();
    m_ready = true;
    emit ready();
}

void Config::openStore()
{
    try {
        m_prefs.open();
    } catch (const PreferenceStore::OpenError &err) {
        // A store that cannot be read is discarded: the user starts signed out
        // rather than not at all. A second failure propagates.
        m_logger.i(QStringLiteral("偏好存储无法打开，已重建: ") + QString::fromStdString(err.what()));
        QFile::remove(m_prefs.filePath());
        m_prefs.open();
    }
}

QString Config::readSecret(const QString &key) const
{
    const QString stored = m_prefs.getString(key).value_or(QString());
    if (stored.isEmpty())
        return {};
    const QByteArray bytes = stored.toUtf8();
    if (!m_protection.isProtected(bytes))
        return stored;
    const auto plain = m_protection.unprotect(bytes);
    return plain ? QString::fromUtf8(*plain) : QString();
}

void Config::writeSecret(const QString &key, const QString &value)
{
    if (value.isEmpty()) {
        m_prefs.setString(key, QString());
        return;
    }
    const QByteArray sealed = m_protection.protect(value.toUtf8());
    // Without a usable key nothing is stored rather than the clear secret.
    m_prefs.setString(key, QString::fromUtf8(sealed));
}

void Config::loadInfo()
{
    const QString enterCode = m_prefs.getString(SPKey_ENTERCODE).value_or(QString());
    const QString userName = m_prefs.getString(SPKey_USERNAME).value_or(QString());
    accessToken = readSecret(SPKey_TOKEN);
    refreshToken = readSecret(SPKey_REFRESHTOKEN);

    // Tokens left in the clear by an earlier version are sealed now.
    for (const QString &key : {SPKey_TOKEN, SPKey_REFRESHTOKEN}) {
        const QString stored = m_prefs.getString(key).value_or(QString());
        if (!stored.isEmpty() && !m_protection.isProtected(stored.toUtf8()))
            writeSecret(key, stored);
    }

    const bool storedTokenText = !m_prefs.getString(SPKey_TOKEN).value_or(QString()).isEmpty()
        || !m_prefs.getString(SPKey_REFRESHTOKEN).value_or(QString()).isEmpty();
    if (enterCode.isEmpty() && userName.isEmpty() && accessToken.isEmpty() && refreshToken.isEmpty()
        && !storedTokenText)
        importLegacyProfile();
    emit tokensChanged();
}

void Config::importLegacyProfile()
{
    const auto profile = m_paths.userProfileDir();
    if (!profile)
        return;
    const QString path = QDir(*profile).filePath(QStringLiteral("AppData/Local/Corvanet/user.ini"));
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "legacy profile: cannot read %s\n", qPrintable(path));
        return;
    }
    const std::optional<QList<LegacyProfileValue>> values = readLegacyProfile(file.readAll());
    if (!values) {
        std::fprintf(stderr, "legacy profile: %s is not UTF-8 text\n", qPrintable(path));
        return;
    }
    for (const LegacyProfileValue &entry : *values) {
        switch (entry.field) {
        case LegacyProfileValue::Field::tenant:
            m_prefs.setString(SPKey_ENTERCODE, entry.value);
            break;
        case LegacyProfileValue::Field::user:
            m_prefs.setString(SPKey_USERNAME, entry.value);
            break;
        case LegacyProfileValue::Field::accessToken:
            accessToken = entry.value;
            writeSecret(SPKey_TOKEN, entry.value);
            break;
        case LegacyProfileValue::Field::refreshToken:
            refreshToken = entry.value;
            writeSecret(SPKey_REFRESHTOKEN, entry.value);
            break;
        }
    }
}

std::optional<QList<LegacyProfileValue>> readLegacyProfile(const QByteArray &bytes)
{
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    using Field = LegacyProfileValue::Field;
    static const QList<QPair<QString, Field>> keys = {{QStringLiteral("Tenant="), Field::tenant},
                                                      {QStringLiteral("Ausr="), Field::user},
                                                      {QStringLiteral("Token1="), Field::accessToken},
                                                      {QStringLiteral("Token2="), Field::refreshToken}};
    QList<LegacyProfileValue> values;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        for (const auto &[key, field] : keys) {
            if (!raw.contains(key))
                continue;
            const QString line = raw.trimmed();
            const QStringList parts = line.split(key);
            const QString scrambled = parts.size() > 1 ? parts.at(1) : QString();
            values.append({field, QString::fromStdString(scrambler::decodeStr1(scrambled.toStdString()))});
            break;
        }
    }
    return values;
}

qint64 Config::jwtExp(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2)
        throw TokenError("access token is not a JWT");
    const auto decoded = QByteArray::fromBase64Encoding(parts.at(1).toLatin1(),
                                                        QByteArray::Base64UrlEncoding
                                                            | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw TokenError("access token payload is not base64url");
    const auto payload = parseJson(*decoded);
    if (!payload || !payload->is_object())
        throw TokenError("access token payload is not a JSON object");
    const auto exp = payload->find("exp");
    if (exp == payload->end() || !exp->is_number_integer())
        throw TokenError("access token has no integer exp");
    return exp->get<qint64>();
}

void Config::setToken(const QString &access, const QString &refresh)
{
    // Checked before anything is written, so a token that cannot be used never
    // replaces a working pair.
    const qint64 exp = jwtExp(access);
    ++m_session;
    isRefreshing = false;
    accessToken = access;
    refreshToken = refresh;
    writeSecret(SPKey_TOKEN, access);
    writeSecret(SPKey_REFRESHTOKEN, refresh);
    m_prefs.setInt(SPKey_TOKENDURATION, exp - m_clock.nowSeconds());
    emit tokensChanged();
}

void Config::updateToken()
{
    if (refreshToken.isEmpty() || isRefreshing)
        return;
    qint64 duration = m_prefs.getInt(SPKey_TOKENDURATION).value_or(0);
    const qint64 exp = jwtExp(accessToken);
    const qint64 now = m_clock.nowSeconds();
    if (duration == 0) {
        duration = exp - now;
        m_prefs.setInt(SPKey_TOKENDURATION, duration);
    }
    const qint64 remaining = exp - now;
    if (static_cast<double>(remaining) < static_cast<double>(duration) * 9.0 / 10.0) {
        if (!m_refresher)
            return;
        isRefreshing = true;
        runRefresh(m_session);
    }
}

QCoro::Task<> Config::runRefresh(quint64 session)
{
    std::optional<Json> body;
    try {
        body = co_await m_refresher();
    } catch (const std::exception &err) {
        m_logger.reportError(QString::fromUtf8(err.what()));
    }
    // Signed out or signed in anew meanwhile: this pair belongs to a session
    // that has ended and must not come back.
    if (session != m_session)
        co_return;
    isRefreshing = false;
    if (!body || !body->is_object())
        co_return;
    const auto code = body->find("code");
    if (code == body->end() || !code->is_number() || code->get<double>() != 0)
        co_return;
    const auto data = body->find("data");
    if (data == body->end() || !data->is_object()) {
        m_logger.i(QStringLiteral("刷新token结果无效: data"));
        co_return;
    }
    const QString access = stringMember(*data, "access_token").value_or(QString());
    const QString refresh = stringMember(*data, "refresh_token").value_or(QString());
    if (refresh.isEmpty()) {
        m_logger.i(QStringLiteral("刷新token结果无效: refresh_token"));
        co_return;
    }
    try {
        setToken(access, refresh);
    } catch (const TokenError &err) {
        m_logger.i(QStringLiteral("刷新token结果无效: ") + QString::fromUtf8(err.what()));
    }
}

void Config::clearToken()
{
    ++m_session;
    isRefreshing = false;
    accessToken.clear();
    refreshToken.clear();
    m_prefs.setString(SPKey_TOKEN, QString());
    m_prefs.setString(SPKey_REFRESHTOKEN, QString());
    emit tokensChanged();
}

} // namespace corvanet

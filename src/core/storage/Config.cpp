/*
 * Holds the device values and the current token pair in memory and keeps the pair in the
 * preference store, sealed with a data protection key. init has to run first: it opens the store,
 * waits for the key and then loads what was remembered. Values that cannot be sealed collect in
 * m_waiting; the read helpers look there before the store, and keyOpened writes them once a key
 * answers. Replacing or clearing the pair raises m_session, which lets runRefresh notice that its
 * answer has come too late.
 */
#include "core/storage/Config.h"

#include "core/crypto/Scrambler.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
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
    // The callback captures this, so the destructor replaces it with an empty one before the
    // object is gone.
    m_protection.setOpenedLater([this] { keyOpened(); });
}

Config::~Config()
{
    *m_alive = false;
    m_protection.setOpenedLater({});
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
    // A copy of the shared flag, not the member: after the wait the Config may be destroyed, and
    // then the flag is all that may still be read.
    const auto alive = m_alive;
    const bool keyOpen = co_await m_protection.open();
    if (!*alive)
        co_return;
    // A key that opened meanwhile (a late answer) counts too.
    m_keyOpen = m_keyOpen || keyOpen;
    if (!m_keyOpen)
        m_logger.i(QStringLiteral("数据保护密钥不可用，令牌无法读取"));
    // Runs after the wait because readSecret needs the key to unseal tokens. ready() follows with
    // or without a key.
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
    // A waiting value is newer than the stored one, so it wins.
    if (const Entry *entry = waiting(key))
        return entry->value.toString();
    const QString stored = m_prefs.getString(key).value_or(QString());
    if (stored.isEmpty())
        return {};
    const QByteArray bytes = stored.toUtf8();
    if (!m_protection.isProtected(bytes))
        return stored;
    const auto plain = m_protection.unprotect(bytes);
    // A sealed value that cannot be opened reads as "", just like an absent one; loadInfo looks at
    // the raw stored text to tell the two apart.
    return plain ? QString::fromUtf8(*plain) : QString();
}

void Config::writeSecret(const QString &key, const QString &value)
{
    storeTogether({{key, value, true}});
}

QString Config::readText(const QString &key) const
{
    if (const Entry *entry = waiting(key))
        return entry->value.toString();
    return m_prefs.getString(key).value_or(QString());
}

// The pointer leads into m_waiting and is good only until that list changes.
const Config::Entry *Config::waiting(const QString &key) const
{
    for (const Entry &entry : m_waiting)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

void Config::dropWaiting(const QStringList &keys)
{
    m_waiting.removeIf([&keys](const Entry &entry) { return keys.contains(entry.key); });
}

void Config::store(const Entry &entry)
{
    // The value's type picks the store call: a qint64, as the token duration is, goes in as an
    // integer and anything else as text.
    if (entry.value.typeId() == QMetaType::LongLong)
        m_prefs.setInt(entry.key, entry.value.toLongLong());
    else
        m_prefs.setString(entry.key, entry.value.toString());
}

// Stores the entries as one group or not at all. If the access token seals but the refresh token
// does not, neither is written and the whole group waits.
void Config::storeTogether(const QList<Entry> &entries)
{
    // Sealing works on a copy, so that the entries put in m_waiting below are still plain and can
    // be sealed from scratch later.
    QList<Entry> sealed = entries;
    // Once something waits, later values wait behind it: stored alone they
    // would mix with what an earlier sign-in left in the store.
    bool wait = !m_waiting.isEmpty();
    for (Entry &entry : sealed) {
        if (wait)
            break;
        if (!entry.seal || entry.value.toString().isEmpty())
            continue; // an empty secret needs no key
        const QByteArray bytes = m_protection.protect(entry.value.toString().toUtf8());
        if (bytes.isEmpty())
            wait = true;
        else
            entry.value = QString::fromUtf8(bytes);
    }
    if (!wait) {
        for (const Entry &entry : sealed)
            store(entry);
        return;
    }
    // Never "" in place of a value that could not be sealed.
    for (const Entry &entry : entries) {
        // Removing the older entry first leaves one per key, holding the latest value.
        dropWaiting({entry.key});
        m_waiting.append(entry);
    }
    // The flag keeps later writes that have to wait from repeating the notice.
    if (!m_toldNotRemembered) {
        m_toldNotRemembered = true;
        m_logger.i(QStringLiteral("数据保护密钥不可用，本次登录暂不保存"));
        emit signInNotRemembered();
    }
    reopenKey();
}

void Config::reopenKey()
{
    // One attempt at a time, and none once a key is open.
    if (m_keyOpen || m_reopening)
        return;
    m_reopening = true;
    // The lambda captures nothing on purpose: its closure is a temporary that dies with this
    // statement, while parameters are copied into the coroutine frame and last across the wait.
    detach(
        [](Config *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            const bool opened = co_await self->m_protection.open();
            if (!*alive)
                co_return;
            // Cleared on failure too, so that the next write that has to wait can ask for the key
            // again.
            self->m_reopening = false;
            if (opened)
                self->keyOpened();
        }(this, m_alive),
        m_logger);
}

// A key answered after all: what waited for it is stored now.
void Config::keyOpened()
{
    m_keyOpen = true;
    sealClearTokens();
    // The list must be emptied before storeTogether runs, which would otherwise see something
    // waiting and park the same entries again.
    const QList<Entry> waiting = std::exchange(m_waiting, {});
    if (!waiting.isEmpty()) {
        storeTogether(waiting);
        // If sealing failed once more, the entries are back in m_waiting and nothing was saved to
        // report.
        if (m_waiting.isEmpty())
            m_logger.i(QStringLiteral("数据保护密钥已可用，登录信息已保存"));
    }
}

// Tokens left in the clear by an earlier version are sealed; without a key
// they stay as they are, never replaced by "".
void Config::sealClearTokens()
{
    for (const QString &key : {SPKey_TOKEN, SPKey_REFRESHTOKEN}) {
        // The stored text of a waiting key is about to be replaced, so sealing it would be wasted.
        if (waiting(key))
            continue;
        const QString stored = m_prefs.getString(key).value_or(QString());
        if (stored.isEmpty() || m_protection.isProtected(stored.toUtf8()))
            continue;
        const QByteArray sealed = m_protection.protect(stored.toUtf8());
        if (!sealed.isEmpty())
            m_prefs.setString(key, QString::fromUtf8(sealed));
    }
}

void Config::loadInfo()
{
    const QString enterCode = readText(SPKey_ENTERCODE);
    const QString userName = readText(SPKey_USERNAME);
    accessToken = readSecret(SPKey_TOKEN);
    refreshToken = readSecret(SPKey_REFRESHTOKEN);
    if (m_keyOpen)
        sealClearTokens();

    // Tokens sealed under a key that is not open read as "" above. Without this check such a store
    // would look like a first start, and the old profile would be imported over it.
    const bool storedTokenText = !m_prefs.getString(SPKey_TOKEN).value_or(QString()).isEmpty()
        || !m_prefs.getString(SPKey_REFRESHTOKEN).value_or(QString()).isEmpty();
    if (enterCode.isEmpty() && userName.isEmpty() && accessToken.isEmpty() && refreshToken.isEmpty()
        && !storedTokenText)
        importLegacyProfile();

    if (!refreshToken.isEmpty()) {
        try {
            // Called for its exception, not its result. This covers tokens just imported as well,
            // since the import fills both members.
            jwtExp(accessToken);
        } catch (const TokenError &err) {
            m_logger.i(QStringLiteral("令牌无法使用，已清除: ") + QString::fromUtf8(err.what()));
            forgetUnusablePair();
        }
    }
    emit tokensChanged();
}

// A refresh token beside an access token that cannot be used: every request
// that carries the token would fail. Cleared in the store only when a key is
// open; without one, a sealed token is merely unreadable for now.
void Config::forgetUnusablePair()
{
    if (m_keyOpen) {
        clearToken();
        return;
    }
    // Raising the session makes a refresh still running drop its answer. The signal is left to
    // loadInfo, which emits it right after.
    ++m_session;
    isRefreshing = false;
    accessToken.clear();
    refreshToken.clear();
    dropWaiting({SPKey_TOKEN, SPKey_REFRESHTOKEN, SPKey_TOKENDURATION});
}

void Config::importLegacyProfile()
{
    const auto profile = m_paths.userProfileDir();
    if (!profile)
        return;
    const QString path = QDir(*profile).filePath(QStringLiteral("AppData/Local/Corvanet/user.ini"));
    QFile file(path);
    // No old profile is the ordinary case and passes silently; a file that exists but cannot be
    // read is reported.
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
    // One group: without a key nothing of it is stored, so that the next
    // start imports the file again instead of finding a tenant code and no
    // tokens.
    QList<Entry> group;
    auto put = [&group](const QString &key, const QString &value, bool seal) {
        // A later line for the same key replaces the earlier one, so the group holds one entry per
        // key.
        group.removeIf([&key](const Entry &entry) { return entry.key == key; });
        group.append({key, value, seal});
    };
    for (const LegacyProfileValue &entry : *values) {
        switch (entry.field) {
        case LegacyProfileValue::Field::tenant:
            put(SPKey_ENTERCODE, entry.value, false);
            break;
        case LegacyProfileValue::Field::user:
            put(SPKey_USERNAME, entry.value, false);
            break;
        case LegacyProfileValue::Field::accessToken:
            // Tokens also go into the members at once, so this run is signed in even if the group
            // has to wait for a key.
            accessToken = entry.value;
            put(SPKey_TOKEN, entry.value, true);
            break;
        case LegacyProfileValue::Field::refreshToken:
            refreshToken = entry.value;
            put(SPKey_REFRESHTOKEN, entry.value, true);
            break;
        }
    }
    if (!group.isEmpty())
        storeTogether(group);
}

std::optional<QList<LegacyProfileValue>> readLegacyProfile(const QByteArray &bytes)
{
    // Stateless treats the bytes as the complete input, so a character cut off at the end counts
    // as an error too.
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
            // The key may stand anywhere in the line, and the first match in table order decides
            // the field.
            if (!raw.contains(key))
                continue;
            // Splitting at "\n" leaves the "\r" of Windows line ends, which must not reach the
            // decoder.
            const QString line = raw.trimmed();
            // "Tenant=abc" splits into "" and "abc", and the second part is the value; text before
            // the key is dropped.
            const QStringList parts = line.split(key);
            const QString scrambled = parts.size() > 1 ? parts.at(1) : QString();
            values.append({field, QString::fromStdString(scrambler::decodeStr1(scrambled.toStdString()))});
            break;
        }
    }
    return values;
}

// Reads exp, in seconds since 1970, from the token's second dot-separated part and throws
// TokenError when it cannot. An expiry in the past does not throw; callers compare it with the
// clock themselves.
qint64 Config::jwtExp(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2)
        throw TokenError("access token is not a JWT");
    // Without the abort flag Qt would skip illegal characters and decode the rest instead of
    // failing.
    const auto decoded = QByteArray::fromBase64Encoding(parts.at(1).toLatin1(),
                                                        QByteArray::Base64UrlEncoding
                                                            | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw TokenError("access token payload is not base64url");
    const auto payload = parseJson(*decoded);
    if (!payload || !payload->is_object())
        throw TokenError("access token payload is not a JSON object");
    const auto exp = payload->find("exp");
    // A text or a fractional number is refused, as is a missing exp.
    if (exp == payload->end() || !exp->is_number_integer())
        throw TokenError("access token has no integer exp");
    return exp->get<qint64>();
}

void Config::setToken(const QString &access, const QString &refresh)
{
    // Checked before anything is written, so a token that cannot be used never
    // replaces a working pair.
    const qint64 exp = jwtExp(access);
    // From here on, the answer to a refresh begun for the previous pair is ignored.
    ++m_session;
    isRefreshing = false;
    accessToken = access;
    refreshToken = refresh;
    // The duration is the lifetime left at this moment: exp 10000 at second 6400 stores 3600. It
    // travels with the tokens so that it does not end up beside another pair.
    storeTogether({{SPKey_TOKEN, access, true},
                   {SPKey_REFRESHTOKEN, refresh, true},
                   {SPKey_TOKENDURATION, QVariant::fromValue(qint64(exp - m_clock.nowSeconds())), false}});
    emit tokensChanged();
}

void Config::updateToken()
{
    if (refreshToken.isEmpty() || isRefreshing)
        return;
    qint64 duration = tokenDuration().value_or(0);
    // Throws TokenError out of this method if the access token cannot be read.
    const qint64 exp = jwtExp(accessToken);
    const qint64 now = m_clock.nowSeconds();
    // Zero stands for no known duration. The lifetime left now becomes the measure, so this call
    // starts no refresh unless the token has already expired.
    if (duration == 0) {
        duration = exp - now;
        storeTokenDuration(duration);
    }
    const qint64 remaining = exp - now;
    // Refreshes once more than a tenth of the lifetime is used up: with a duration of 3600 the
    // limit is 3240, so 3240 seconds left does nothing and 3239 starts a refresh.
    if (static_cast<double>(remaining) < static_cast<double>(duration) * 9.0 / 10.0) {
        if (!m_refresher)
            return;
        // Set before the call because the coroutine starts running at once and may finish,
        // clearing the flag, before it returns.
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
    // Cleared only after the session check; a late answer would otherwise clear the flag of a
    // refresh that the new session has started.
    isRefreshing = false;
    if (!body || !body->is_object())
        co_return;
    const auto code = body->find("code");
    // Comparing as double accepts 0 and 0.0 alike; a code given as text is a failure.
    if (code == body->end() || !code->is_number() || code->get<double>() != 0)
        co_return;
    const auto data = body->find("data");
    if (data == body->end() || !data->is_object()) {
        m_logger.i(QStringLiteral("刷新token结果无效: data"));
        co_return;
    }
    // A missing access token becomes "", which setToken rejects by throwing. It does not check the
    // refresh token, so that one is tested here.
    const QString access = stringMember(*data, "access_token").value_or(QString());
    const QString refresh = stringMember(*data, "refresh_token").value_or(QString());
    if (refresh.isEmpty()) {
        m_logger.i(QStringLiteral("刷新token结果无效: refresh_token"));
        co_return;
    }
    try {
        // On TokenError nothing has been changed yet, so the old pair stays in use.
        setToken(access, refresh);
    } catch (const TokenError &err) {
        m_logger.i(QStringLiteral("刷新token结果无效: ") + QString::fromUtf8(err.what()));
    }
}

std::optional<qint64> Config::tokenDuration() const
{
    // A waiting duration belongs to the waiting tokens; the stored one may describe an older pair.
    if (const Entry *entry = waiting(SPKey_TOKENDURATION))
        return entry->value.toLongLong();
    return m_prefs.getInt(SPKey_TOKENDURATION);
}

void Config::storeTokenDuration(qint64 seconds)
{
    // While the duration waits it is changed in place, since a value written to the store now
    // would be overwritten when the group is saved.
    for (Entry &entry : m_waiting) {
        if (entry.key == SPKey_TOKENDURATION) {
            entry.value = QVariant::fromValue(seconds);
            return;
        }
    }
    m_prefs.setInt(SPKey_TOKENDURATION, seconds);
}

void Config::clearToken()
{
    ++m_session;
    isRefreshing = false;
    accessToken.clear();
    refreshToken.clear();
    // Signing out needs no key: the pair is forgotten now, also in the store.
    dropWaiting({SPKey_TOKEN, SPKey_REFRESHTOKEN, SPKey_TOKENDURATION});
    // Written directly, because storeTogether would queue the empty values behind anything still
    // waiting. The stored duration stays, and updateToken does not read it while the refresh token
    // is empty.
    m_prefs.setString(SPKey_TOKEN, QString());
    m_prefs.setString(SPKey_REFRESHTOKEN, QString());
    emit tokensChanged();
}

} // namespace corvanet

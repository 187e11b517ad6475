#include "platform/linux/LinuxDataProtection.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <qt6keychain/keychain.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace corvanet {
namespace {

constexpr int kKeyLength = 32;
constexpr int kNonceLength = 12;
constexpr int kTagLength = 16;
const QString kService = QStringLiteral("Corvanet");
const QString kAccount = QStringLiteral("data-protection-key");

QByteArray randomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), n) != 1)
        return {};
    return out;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

LinuxDataProtection::LinuxDataProtection(QString keyDir, bool useSecretService, std::chrono::milliseconds timeout)
    : m_keyDir(std::move(keyDir)), m_useSecretService(useSecretService), m_timeout(timeout)
{
}

QCoro::Task<bool> LinuxDataProtection::open()
{
    if (!m_key.isEmpty())
        co_return true;
    if (m_useSecretService) {
        if (auto key = co_await keyFromSecretService()) {
            m_key = *key;
            co_return true;
        }
    }
    if (auto key = keyFromFile()) {
        m_key = *key;
        co_return true;
    }
    co_return false;
}

QCoro::Task<std::optional<QByteArray>> LinuxDataProtection::keyFromSecretService()
{
    auto *read = new QKeychain::ReadPasswordJob(kService);
    read->setKey(kAccount);
    read->setAutoDelete(true);
    read->start();
    const auto done = co_await qCoro(read, &QKeychain::Job::finished, m_timeout);
    if (!done)
        co_return std::nullopt; // a locked or silent keyring: fall back to the key file
    if (read->error() == QKeychain::NoError && read->binaryData().size() == kKeyLength)
        co_return read->binaryData();
    if (read->error() != QKeychain::EntryNotFound)
        co_return std::nullopt;

    const QByteArray key = randomBytes(kKeyLength);
    if (key.isEmpty())
        co_return std::nullopt;
    auto *write = new QKeychain::WritePasswordJob(kService);
    write->setKey(kAccount);
    write->setBinaryData(key);
    write->setAutoDelete(true);
    write->start();
    const auto written = co_await qCoro(write, &QKeychain::Job::finished, m_timeout);
    if (!written || write->error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return key;
}

std::optional<QByteArray> LinuxDataProtection::keyFromFile()
{
    QDir dir(m_keyDir);
    if (!dir.exists() && !dir.mkpath(QStringLiteral(".")))
        return std::nullopt;
    QFile::setPermissions(m_keyDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = dir.filePath(QStringLiteral(".data.key"));
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly)) {
        const QByteArray key = existing.readAll();
        if (key.size() == kKeyLength)
            return key;
    }
    const QByteArray key = randomBytes(kKeyLength);
    if (key.isEmpty())
        return std::nullopt;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return std::nullopt;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(key);
    if (!out.commit())
        return std::nullopt;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return key;
}

bool LinuxDataProtection::isProtected(const QByteArray &stored) const
{
    return stored.startsWith(kMarker);
}

QByteArray LinuxDataProtection::protect(const QByteArray &plain)
{
    if (m_key.size() != kKeyLength)
        return {};
    const QByteArray nonce = randomBytes(kNonceLength);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (nonce.isEmpty() || !ctx)
        return {};
    QByteArray cipher(plain.size() + kTagLength, Qt::Uninitialized);
    int len = 0;
    int fin = 0;
    auto *out = reinterpret_cast<unsigned char *>(cipher.data());
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(m_key.constData()),
                              reinterpret_cast<const unsigned char *>(nonce.constData())) != 1
        || EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char *>(plain.constData()),
                             static_cast<int>(plain.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), out + len, &fin) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, out + len + fin) != 1)
        return {};
    cipher.resize(len + fin + kTagLength);
    return QByteArray(kMarker) + (nonce + cipher).toBase64();
}

std::optional<QByteArray> LinuxDataProtection::unprotect(const QByteArray &stored)
{
    if (!isProtected(stored) || m_key.size() != kKeyLength)
        return std::nullopt;
    const QByteArray raw = QByteArray::fromBase64(stored.mid(int(qstrlen(kMarker))));
    if (raw.size() < kNonceLength + kTagLength)
        return std::nullopt;
    const QByteArray nonce = raw.left(kNonceLength);
    const QByteArray tag = raw.right(kTagLength);
    const QByteArray body = raw.mid(kNonceLength, raw.size() - kNonceLength - kTagLength);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        return std::nullopt;
    QByteArray plain(body.size() + 16, Qt::Uninitialized);
    int len = 0;
    int fin = 0;
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    QByteArray tagCopy = tag;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(m_key.constData()),
                              reinterpret_cast<const unsigned char *>(nonce.constData())) != 1
        || EVP_DecryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char *>(body.constData()),
                             static_cast<int>(body.size())) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tagCopy.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), out + len, &fin) != 1)
        return std::nullopt;
    plain.resize(len + fin);
    return plain;
}

} // namespace corvanet

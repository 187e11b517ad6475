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

// An answer of the secret store that a coroutine can wait for with a time-out.
class PendingReply : public QObject {
    Q_OBJECT
public:
    std::optional<SecretStore::Reply> reply;
    std::optional<bool> written;
signals:
    void answered();
};

class KeychainSecretStore final : public QObject, public SecretStore {
public:
    void readKey(std::function<void(Reply)> done) override
    {
        auto *job = new QKeychain::ReadPasswordJob(kService);
        job->setKey(kAccount);
        job->setAutoDelete(true);
        // Owned by this store: no answer arrives once it is gone.
        connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job *finished) {
            auto *read = static_cast<QKeychain::ReadPasswordJob *>(finished);
            switch (read->error()) {
            case QKeychain::NoError:
                done({Status::Found, read->binaryData()});
                break;
            case QKeychain::EntryNotFound:
                done({Status::NotFound, {}});
                break;
            case QKeychain::NoBackendAvailable:
            case QKeychain::NotImplemented:
                done({Status::NoService, {}});
                break;
            default:
                done({Status::Unreachable, {}});
                break;
            }
        });
        job->start();
    }

    void writeKey(const QByteArray &key, std::function<void(bool)> done) override
    {
        auto *job = new QKeychain::WritePasswordJob(kService);
        job->setKey(kAccount);
        job->setBinaryData(key);
        job->setAutoDelete(true);
        connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job *finished) {
            done(finished->error() == QKeychain::NoError);
        });
        job->start();
    }
};

} // namespace

std::unique_ptr<SecretStore> makeKeychainSecretStore()
{
    return std::make_unique<KeychainSecretStore>();
}

LinuxDataProtection::LinuxDataProtection(QString keyDir, bool useSecretService, std::chrono::milliseconds timeout)
    : LinuxDataProtection(std::move(keyDir), useSecretService ? makeKeychainSecretStore() : nullptr, timeout)
{
}

LinuxDataProtection::LinuxDataProtection(QString keyDir, std::unique_ptr<SecretStore> secrets,
                                         std::chrono::milliseconds timeout)
    : m_keyDir(std::move(keyDir)), m_secrets(std::move(secrets)), m_timeout(timeout)
{
}

LinuxDataProtection::~LinuxDataProtection() = default;

QCoro::Task<bool> LinuxDataProtection::open()
{
    if (!m_key.isEmpty())
        co_return true;
    if (m_secrets) {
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
    auto read = std::make_shared<PendingReply>();
    m_secrets->readKey([read](SecretStore::Reply reply) {
        read->reply = std::move(reply);
        emit read->answered();
    });
    if (!read->reply)
        co_await qCoro(read.get(), &PendingReply::answered, m_timeout);
    if (!read->reply)
        co_return std::nullopt; // a locked or silent keyring: fall back to the key file
    if (read->reply->status == SecretStore::Status::Found && read->reply->secret.size() == kKeyLength)
        co_return read->reply->secret;
    if (read->reply->status != SecretStore::Status::NotFound)
        co_return std::nullopt;

    const QByteArray key = randomBytes(kKeyLength);
    if (key.isEmpty())
        co_return std::nullopt;
    auto write = std::make_shared<PendingReply>();
    m_secrets->writeKey(key, [write](bool written) {
        write->written = written;
        emit write->answered();
    });
    if (!write->written)
        co_await qCoro(write.get(), &PendingReply::answered, m_timeout);
    if (!write->written || !*write->written)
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

#include "LinuxDataProtection.moc"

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

const QString kKeyFileName = QStringLiteral(".data.key");
// Names the store that holds the key, so that a later start never looks for
// it, or makes one, in the other store.
const QString kHomeFileName = QStringLiteral(".data.key.home");
const QByteArray kHomeKeyring = QByteArrayLiteral("keyring");
const QByteArray kHomeFile = QByteArrayLiteral("file");

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool writeOwnerOnly(const QString &path, const QByteArray &content)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.setPermissions(kOwnerOnly);
    out.write(content);
    if (!out.commit())
        return false;
    QFile::setPermissions(path, kOwnerOnly);
    return true;
}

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

// Something a coroutine waits for with a time-out: an answer of the secret
// store, or the end of an open() under way.
class PendingReply : public QObject {
    Q_OBJECT
public:
    std::optional<SecretStore::Reply> reply;
    std::optional<bool> written;
    // Nobody waits for this read any more; its answer is taken up on arrival.
    bool abandoned = false;
signals:
    void answered();
};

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
    : m_keyDir(std::move(keyDir)), m_secrets(std::move(secrets)), m_timeout(timeout),
      m_alive(std::make_shared<bool>(true))
{
}

LinuxDataProtection::~LinuxDataProtection()
{
    // Coroutines still waiting on the store must not come back into this.
    *m_alive = false;
}

QCoro::Task<bool> LinuxDataProtection::open()
{
    if (!m_key.isEmpty())
        co_return true;
    const auto alive = m_alive;
    if (const auto running = m_opening) {
        // One decision at a time, or two could each make a key.
        co_await qCoro(running.get(), &PendingReply::answered);
        co_return *alive && !m_key.isEmpty();
    }
    const auto run = std::make_shared<PendingReply>();
    m_opening = run;
    const bool opened = co_await chooseKey();
    if (!*alive)
        co_return false;
    m_opening.reset();
    emit run->answered();
    co_return opened;
}

// Where the key lives is recorded once it is known (the home file). Before
// that, a key file and a keyring entry left by an earlier version may both
// exist; both are kept, and a value opens under whichever sealed it. A key is
// made only where the answer is certain that none exists.
QCoro::Task<bool> LinuxDataProtection::chooseKey()
{
    const auto alive = m_alive;
    const Home home = readHome();
    const FileKey file = readKeyFile();
    if (home == Home::File) {
        // A key file that is gone cannot be brought back: a new one is made.
        co_return useOrMakeKeyFile(file);
    }

    SecretStore::Reply reply{SecretStore::Status::NoService, {}};
    if (m_secrets) {
        reply = co_await readKeyring();
        if (!*alive)
            co_return false;
    }
    const QByteArray fileKey = file.state == FileKey::Valid ? file.key : QByteArray();
    switch (reply.status) {
    case SecretStore::Status::Found:
        if (reply.secret.size() == kKeyLength) {
            m_key = reply.secret;
            if (fileKey != m_key)
                m_fileKey = fileKey;
            if (home != Home::Keyring)
                writeHome(Home::Keyring);
            co_return true;
        }
        [[fallthrough]]; // an entry that holds no key: the key there is lost
    case SecretStore::Status::NotFound:
        if (!fileKey.isEmpty()) {
            m_key = fileKey;
            writeHome(Home::File);
            co_return true;
        }
        if (file.state == FileKey::Unreadable)
            co_return false;
        co_return co_await makeKey();
    case SecretStore::Status::NoService:
        // No keyring in this session. A key file is used, or made, as on any
        // bare session; the home stays open, so that a keyring that shows up
        // later with a key of an earlier version is used beside it.
        if (home == Home::Keyring)
            co_return false;
        co_return useOrMakeKeyFile(file);
    case SecretStore::Status::Unreachable:
        // Locked, refused or too slow: it may hold the key, so none is made.
        // A key file that already exists serves while the home is still
        // open; a late answer is still taken up.
        if (home == Home::Keyring || fileKey.isEmpty())
            co_return false;
        m_key = fileKey;
        co_return true;
    }
    co_return false;
}

// The key file's key, or a new key file when there is none. A key file that
// exists but cannot be read is never replaced: what it sealed would be lost.
bool LinuxDataProtection::useOrMakeKeyFile(const FileKey &file)
{
    if (file.state == FileKey::Valid) {
        m_key = file.key;
        return true;
    }
    if (file.state == FileKey::Unreadable)
        return false;
    const std::optional<QByteArray> key = makeKeyFile();
    if (!key)
        return false;
    m_key = *key;
    return true;
}

// The keyring answered that it holds no key: the first key goes there, or,
// if the keyring will not keep it, into the key file for good.
QCoro::Task<bool> LinuxDataProtection::makeKey()
{
    const auto alive = m_alive;
    const QByteArray key = randomBytes(kKeyLength);
    if (key.isEmpty())
        co_return false;
    const bool written = co_await writeKeyring(key);
    if (!*alive)
        co_return false;
    if (written) {
        m_key = key;
        writeHome(Home::Keyring);
        co_return true;
    }
    if (const auto fileKey = makeKeyFile()) {
        m_key = *fileKey;
        writeHome(Home::File);
        co_return true;
    }
    co_return false;
}

QCoro::Task<SecretStore::Reply> LinuxDataProtection::readKeyring()
{
    const auto alive = m_alive;
    if (!m_read) {
        auto read = std::make_shared<PendingReply>();
        m_read = read;
        // Answers come only while the store, and so this, exists.
        m_secrets->readKey([this, read](SecretStore::Reply reply) {
            read->reply = std::move(reply);
            emit read->answered();
            if (read->abandoned && m_read == read) {
                read->abandoned = false;
                takeUpLateAnswer();
            }
        });
    }
    const auto read = m_read;
    if (!read->reply) {
        read->abandoned = false;
        co_await qCoro(read.get(), &PendingReply::answered, m_timeout);
        if (!*alive)
            co_return SecretStore::Reply{};
        if (!read->reply) {
            read->abandoned = true;
            co_return SecretStore::Reply{SecretStore::Status::Unreachable, {}};
        }
    }
    if (m_read == read)
        m_read.reset();
    co_return *read->reply;
}

void LinuxDataProtection::takeUpLateAnswer()
{
    [](LinuxDataProtection *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
        if (!*alive)
            co_return;
        const bool opened = co_await self->open();
        if (*alive && opened)
            self->notifyOpenedLater();
    }(this, m_alive);
}

QCoro::Task<bool> LinuxDataProtection::writeKeyring(const QByteArray &key)
{
    auto write = std::make_shared<PendingReply>();
    m_secrets->writeKey(key, [write](bool written) {
        write->written = written;
        emit write->answered();
    });
    if (!write->written)
        co_await qCoro(write.get(), &PendingReply::answered, m_timeout);
    co_return write->written.value_or(false);
}

LinuxDataProtection::Home LinuxDataProtection::readHome() const
{
    QFile f(QDir(m_keyDir).filePath(kHomeFileName));
    if (!f.open(QIODevice::ReadOnly))
        return Home::Unknown;
    const QByteArray text = f.read(64).trimmed();
    if (text == kHomeKeyring)
        return Home::Keyring;
    if (text == kHomeFile)
        return Home::File;
    return Home::Unknown;
}

void LinuxDataProtection::writeHome(Home home)
{
    // Best effort: without the record the next start decides again from what
    // it finds, which leads to the same key.
    if (prepareDir())
        writeOwnerOnly(QDir(m_keyDir).filePath(kHomeFileName), home == Home::Keyring ? kHomeKeyring : kHomeFile);
}

LinuxDataProtection::FileKey LinuxDataProtection::readKeyFile() const
{
    QFile f(QDir(m_keyDir).filePath(kKeyFileName));
    if (!f.exists())
        return {FileKey::Missing, {}};
    if (!f.open(QIODevice::ReadOnly))
        return {FileKey::Unreadable, {}};
    const QByteArray key = f.read(kKeyLength + 1);
    if (key.size() != kKeyLength)
        return {FileKey::Damaged, {}};
    return {FileKey::Valid, key};
}

bool LinuxDataProtection::prepareDir() const
{
    QDir dir(m_keyDir);
    if (!dir.exists() && !dir.mkpath(QStringLiteral(".")))
        return false;
    QFile::setPermissions(m_keyDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

std::optional<QByteArray> LinuxDataProtection::makeKeyFile()
{
    const QByteArray key = randomBytes(kKeyLength);
    if (key.isEmpty() || !prepareDir() || !writeOwnerOnly(QDir(m_keyDir).filePath(kKeyFileName), key))
        return std::nullopt;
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
    // The tag tells which key sealed the value: no key opens another's value.
    if (auto plain = openSealed(m_key, raw))
        return plain;
    if (m_fileKey.size() == kKeyLength)
        return openSealed(m_fileKey, raw);
    return std::nullopt;
}

std::optional<QByteArray> LinuxDataProtection::openSealed(const QByteArray &key, const QByteArray &raw)
{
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
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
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

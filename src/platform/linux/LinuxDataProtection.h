#pragma once

#include "platform/DataProtection.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace corvanet {

// The desktop's secret service as the data protection sees it: one entry
// holding the per-user key. An interface so that tests can play a keyring that
// is slow, locked, empty or holding a key.
class SecretStore {
public:
    enum class Status {
        Found,       // the entry exists; secret holds it
        NotFound,    // the store answered: there is no entry
        NoService,   // no secret service runs in this session
        Unreachable, // locked, refused or failed: the entry may exist
    };
    struct Reply {
        Status status = Status::Unreachable;
        QByteArray secret;
    };
    virtual ~SecretStore() = default;
    // Each call answers `done` once, on the calling thread, when the store
    // answers; a silent store may never answer. No answer comes after the
    // store is destroyed.
    virtual void readKey(std::function<void(Reply)> done) = 0;
    virtual void writeKey(const QByteArray &key, std::function<void(bool written)> done) = 0;
};

// The secret service through QtKeychain.
std::unique_ptr<SecretStore> makeKeychainSecretStore();

class PendingReply;

// AES-256-GCM under a random per-user key. The key lives in the desktop's
// secret service when one answers, otherwise in a key file readable only by
// the user. Nothing is ever stored in the clear. Once a key exists, a record
// beside the key file names its store, and a value is only ever opened with
// the key that sealed it: a keyring that is slow or locked at one start makes
// open() report false (the stored values stay as they are) rather than
// starting a second key. An answer that arrives after the time-out is still
// taken up (reported through notifyOpenedLater), and a later open() asks again.
class LinuxDataProtection final : public DataProtection {
public:
    // keyDir: folder for the fallback key file. useSecretService: try the
    // desktop secret service first (off in tests and on bare sessions).
    LinuxDataProtection(QString keyDir, bool useSecretService,
                        std::chrono::milliseconds secretServiceTimeout = std::chrono::milliseconds(5000));
    // secrets: the secret service to use, or nothing for none.
    LinuxDataProtection(QString keyDir, std::unique_ptr<SecretStore> secrets,
                        std::chrono::milliseconds secretServiceTimeout = std::chrono::milliseconds(5000));
    ~LinuxDataProtection() override;

    QCoro::Task<bool> open() override;
    QByteArray protect(const QByteArray &plain) override;
    std::optional<QByteArray> unprotect(const QByteArray &stored) override;
    bool isProtected(const QByteArray &stored) const override;

    static constexpr const char *kMarker = "cvp1:";

private:
    enum class Home { Unknown, File, Keyring };
    struct FileKey {
        enum State { Missing, Valid, Damaged, Unreadable } state;
        QByteArray key;
    };

    QCoro::Task<bool> chooseKey();
    QCoro::Task<bool> makeKey();
    QCoro::Task<SecretStore::Reply> readKeyring();
    QCoro::Task<bool> writeKeyring(const QByteArray &key);
    void takeUpLateAnswer();
    Home readHome() const;
    void writeHome(Home home);
    FileKey readKeyFile() const;
    bool prepareDir() const;
    std::optional<QByteArray> makeKeyFile();
    bool useOrMakeKeyFile(const FileKey &file);
    static std::optional<QByteArray> openSealed(const QByteArray &key, const QByteArray &raw);

    QString m_keyDir;
    std::unique_ptr<SecretStore> m_secrets;
    std::chrono::milliseconds m_timeout;
    QByteArray m_key;     // seals, and opens
    QByteArray m_fileKey; // also opens: an earlier version's key file beside a keyring key
    std::shared_ptr<PendingReply> m_read;    // a keyring read under way or not yet taken up
    std::shared_ptr<PendingReply> m_opening; // an open() under way
    std::shared_ptr<bool> m_alive;
};

} // namespace corvanet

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

// AES-256-GCM under a random per-user key. The key lives in the desktop's
// secret service when one answers, otherwise in a key file readable only by
// the user. Nothing is ever stored in the clear.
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
    QCoro::Task<std::optional<QByteArray>> keyFromSecretService();
    std::optional<QByteArray> keyFromFile();

    QString m_keyDir;
    std::unique_ptr<SecretStore> m_secrets;
    std::chrono::milliseconds m_timeout;
    QByteArray m_key;
};

} // namespace corvanet

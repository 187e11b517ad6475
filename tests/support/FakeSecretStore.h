#pragma once

#include "platform/linux/LinuxDataProtection.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace corvanet::test {

// A desktop keyring that outlives the client's runs: one entry, and how it
// behaves at the moment. Each run gets a FakeSecretStore on the same keyring.
struct FakeKeyring {
    enum class Mode {
        Answering, // answers after `delay`
        Locked,    // answers after `delay` that it cannot be read
        Silent,    // never answers
        Absent,    // no secret service in the session
    };
    Mode mode = Mode::Answering;
    std::chrono::milliseconds delay{0};
    bool refuseWrites = false;
    std::optional<QByteArray> entry;
    int reads = 0;
    int writes = 0;
};

class FakeSecretStore final : public QObject, public SecretStore {
public:
    explicit FakeSecretStore(std::shared_ptr<FakeKeyring> keyring) : m_keyring(std::move(keyring)) {}

    void readKey(std::function<void(Reply)> done) override
    {
        ++m_keyring->reads;
        if (m_keyring->mode == FakeKeyring::Mode::Silent)
            return;
        // Answered from the event loop like a real D-Bus reply, with the
        // entry as it is when the answer goes out.
        QTimer::singleShot(m_keyring->delay, this, [keyring = m_keyring, done = std::move(done)] {
            switch (keyring->mode) {
            case FakeKeyring::Mode::Absent:
                done({Status::NoService, {}});
                break;
            case FakeKeyring::Mode::Locked:
                done({Status::Unreachable, {}});
                break;
            default:
                done(keyring->entry ? Reply{Status::Found, *keyring->entry} : Reply{Status::NotFound, {}});
                break;
            }
        });
    }

    void writeKey(const QByteArray &key, std::function<void(bool)> done) override
    {
        ++m_keyring->writes;
        if (m_keyring->mode == FakeKeyring::Mode::Silent)
            return;
        QTimer::singleShot(m_keyring->delay, this, [keyring = m_keyring, key, done = std::move(done)] {
            const bool ok = keyring->mode == FakeKeyring::Mode::Answering && !keyring->refuseWrites;
            if (ok)
                keyring->entry = key;
            done(ok);
        });
    }

private:
    std::shared_ptr<FakeKeyring> m_keyring;
};

} // namespace corvanet::test

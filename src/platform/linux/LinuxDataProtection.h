#pragma once

#include "platform/DataProtection.h"

#include <QString>

#include <chrono>

namespace corvanet {

// AES-256-GCM under a random per-user key. The key lives in the desktop's
// secret service when one answers, otherwise in a key file readable only by
// the user. Nothing is ever stored in the clear.
class LinuxDataProtection final : public DataProtection {
public:
    // keyDir: folder for the fallback key file. useSecretService: try the
    // desktop secret service first (off in tests and on bare sessions).
    LinuxDataProtection(QString keyDir, bool useSecretService,
                        std::chrono::milliseconds secretServiceTimeout = std::chrono::milliseconds(5000));

    QCoro::Task<bool> open() override;
    QByteArray protect(const QByteArray &plain) override;
    std::optional<QByteArray> unprotect(const QByteArray &stored) override;
    bool isProtected(const QByteArray &stored) const override;

    static constexpr const char *kMarker = "cvp1:";

private:
    QCoro::Task<std::optional<QByteArray>> keyFromSecretService();
    std::optional<QByteArray> keyFromFile();

    QString m_keyDir;
    bool m_useSecretService;
    std::chrono::milliseconds m_timeout;
    QByteArray m_key;
};

} // namespace corvanet

#pragma once

#include "platform/DataProtection.h"

#include <memory>

namespace corvanet {

// Secrets sealed for the signed-in Windows user with the system's data
// protection (DPAPI): no key of the program's own to keep. Stored form:
// "cvw1:" + Base64 of the sealed blob.
class WindowsDataProtection final : public DataProtection {
public:
    WindowsDataProtection();
    ~WindowsDataProtection() override;

    // Checks on a worker thread that sealing works for this user now.
    QCoro::Task<bool> open() override;
    QByteArray protect(const QByteArray &plain) override;
    std::optional<QByteArray> unprotect(const QByteArray &stored) override;
    bool isProtected(const QByteArray &stored) const override;

private:
    bool m_works = false;
    std::shared_ptr<bool> m_alive;
};

} // namespace corvanet

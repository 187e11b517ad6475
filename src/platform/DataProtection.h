#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace corvanet {

// Per-user protection of secrets at rest (tokens, the tunnel password).
// protect() output is opaque text-safe bytes carrying a format marker, so a
// clear value written by an earlier version can be recognised and migrated.
class DataProtection {
public:
    virtual ~DataProtection() = default;
    // Prepares the key; must complete before protect/unprotect are used.
    // False: no key can be used now (for example the keyring holding it does
    // not answer); protect() then yields nothing and stored values should be
    // left as they are. A later call tries again.
    virtual QCoro::Task<bool> open() = 0;
    virtual QByteArray protect(const QByteArray &plain) = 0;
    // Nothing when the value is protected but cannot be opened (other user,
    // lost key, tampered); callers then treat the secret as absent.
    virtual std::optional<QByteArray> unprotect(const QByteArray &stored) = 0;
    // True when the stored value carries the protected format marker.
    virtual bool isProtected(const QByteArray &stored) const = 0;

    // Called when a key becomes usable after open() has reported false: the
    // store that holds it answered after open() had stopped waiting.
    void setOpenedLater(std::function<void()> opened) { m_openedLater = std::move(opened); }

protected:
    void notifyOpenedLater()
    {
        if (m_openedLater)
            m_openedLater();
    }

private:
    std::function<void()> m_openedLater;
};

} // namespace corvanet

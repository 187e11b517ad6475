/*
 * Carries byte arrays between Qt and the native per-user sealing functions. open() probes on a
 * worker whether sealing works and remembers only success, so a failed probe is repeated at the
 * next call. The other methods do not consult that result and run on the calling thread.
 */
#include "platform/windows/WindowsDataProtection.h"

#include "platform/windows/WorkerCall.h"
#include "platform/windows/native/UserDataProtection.h"

#include <algorithm>
#include <string_view>

namespace corvanet {
namespace {

// The view borrows the array's memory, so the array must outlive it unchanged.
std::string_view bytesOf(const QByteArray &data)
{
    return std::string_view(data.constData(), size_t(data.size()));
}

} // namespace

WindowsDataProtection::WindowsDataProtection() : m_alive(std::make_shared<bool>(true)) {}

WindowsDataProtection::~WindowsDataProtection()
{
    *m_alive = false;
}

QCoro::Task<bool> WindowsDataProtection::open()
{
    if (m_works)
        co_return true;
    // This copy lives in the coroutine, not in the object. The object may be destroyed during the
    // await, so the flag must be checked before m_works is touched.
    const std::shared_ptr<bool> alive = m_alive;
    // The first use may make the user's master key: file and service work.
    const bool works = co_await winadapter::onWorker([] { return win::userDataProtectionWorks(); }, false);
    if (!*alive)
        co_return false;
    m_works = works;
    co_return works;
}

QByteArray WindowsDataProtection::protect(const QByteArray &plain)
{
    const std::optional<std::string> stored = win::protectForUser(bytesOf(plain));
    // An empty array is the sign of failure here.
    if (!stored)
        return {};
    return QByteArray(stored->data(), qsizetype(stored->size()));
}

std::optional<QByteArray> WindowsDataProtection::unprotect(const QByteArray &stored)
{
    std::optional<std::string> plain = win::unprotectForUser(bytesOf(stored));
    if (!plain)
        return std::nullopt;
    // Copies the bytes, so wiping `plain` below leaves the result intact.
    QByteArray out(plain->data(), qsizetype(plain->size()));
    // The secret is now only in `out`.
    std::fill(plain->begin(), plain->end(), '\0');
    return out;
}

bool WindowsDataProtection::isProtected(const QByteArray &stored) const
{
    return win::isProtectedValue(bytesOf(stored));
}

} // namespace corvanet

/*
 * Keeps the download figures behind the update dialog: each change stores all its values first and
 * announces them once, through a gate that dispose() shuts.
 */
#include "core/update/UpdateModalState.h"

#include <cmath>

namespace corvanet {

UpdateModalState::UpdateModalState(bool closable, QObject *parent) : QObject(parent), m_closable(closable) {}

int UpdateModalState::percent() const
{
    // Rounded, not cut: 0.29 * 100 is slightly below 29 in binary and would otherwise show as 28.
    return int(std::lround(m_progress * 100));
}

double UpdateModalState::roundedProgress(qint64 received, qint64 total)
{
    if (total <= 0)
        return 0;
    // 1 of 3 bytes: 33.33 rounds to 33, giving 0.33.
    return std::round(double(received) / double(total) * 100.0) / 100.0;
}

void UpdateModalState::startDownload()
{
    m_downloading = true;
    m_progress = 0;
    m_received = 0;
    m_total = -1;
    announce();
}

void UpdateModalState::reportProgress(qint64 received, qint64 total)
{
    m_received = received;
    m_total = total;
    m_progress = roundedProgress(received, total);
    announce();
}

void UpdateModalState::endDownload()
{
    m_downloading = false;
    m_progress = 0;
    m_received = 0;
    m_total = -1;
    announce();
}

void UpdateModalState::dispose()
{
    m_disposed = true;
}

void UpdateModalState::announce()
{
    if (!m_disposed)
        emit changed();
}

} // namespace corvanet

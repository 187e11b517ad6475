/*
 * Keeps the certificates of each PEM file by path and joins them into one list, which is rebuilt
 * when a call to certificates() manages to read a further file.
 */
#include "core/api/CaFiles.h"

namespace corvanet {

void CaFiles::setFiles(const QStringList &files)
{
    m_files = files;
    m_read.clear();
    m_certificates.clear();
}

const QList<QSslCertificate> &CaFiles::certificates()
{
    if (m_read.size() == m_files.size())
        return m_certificates;
    bool more = false;
    for (const QString &file : std::as_const(m_files)) {
        if (m_read.contains(file))
            continue;
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(file, QSsl::Pem);
        if (certs.isEmpty())
            continue;
        m_read.insert(file, certs);
        more = true;
    }
    if (more) {
        // Rebuilt, not appended to: if the second file was read first, the first must still
        // precede it.
        m_certificates.clear();
        for (const QString &file : std::as_const(m_files))
            m_certificates += m_read.value(file);
    }
    return m_certificates;
}

} // namespace corvanet

#pragma once

#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QStringList>

namespace corvanet {

// CA certificates read from PEM files (a dev build trusts the devkit's, tests
// their own). The devkit writes its CA when it starts, possibly after the
// client, so a file that cannot be read yet is tried again at the next use;
// a file that was read is not read again.
class CaFiles {
public:
    void setFiles(const QStringList &files);
    // The certificates of every file read so far, in the files' order.
    const QList<QSslCertificate> &certificates();

private:
    QStringList m_files;
    QHash<QString, QList<QSslCertificate>> m_read;
    QList<QSslCertificate> m_certificates;
};

} // namespace corvanet

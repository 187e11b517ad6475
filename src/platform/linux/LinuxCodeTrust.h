#pragma once

#include "platform/CodeTrust.h"

namespace corvanet {

// A detached signature beside the package ("<package>.sig", the raw signature
// bytes) over the whole package file, checked against the publisher's public
// key (PEM, SubjectPublicKeyInfo): RSA (PKCS#1 v1.5) or EC with SHA-256, or
// Ed25519. The key file is a build setting; without one nothing is trusted.
class LinuxCodeTrust final : public CodeTrust {
public:
    static inline const QString kSignatureSuffix = QStringLiteral(".sig");

    explicit LinuxCodeTrust(QString publicKeyFile);
    Verdict verify(const QString &packagePath) const override;

private:
    QString m_publicKeyFile;
};

} // namespace corvanet

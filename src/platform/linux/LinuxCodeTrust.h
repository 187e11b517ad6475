#pragma once

#include "platform/CodeTrust.h"

#include <QByteArray>

// OpenSSL's EVP_PKEY, kept out of this header.
struct evp_pkey_st;

namespace corvanet {

// A detached signature beside the package ("<package>.sig", the raw signature
// bytes) over the whole package file, checked against the publisher's public
// key (PEM, SubjectPublicKeyInfo): RSA (PKCS#1 v1.5) or EC with SHA-256, or
// Ed25519. The key's text is compiled into the client (PublisherKey.h); with
// an empty or unreadable key nothing is trusted.
class LinuxCodeTrust final : public CodeTrust {
public:
    static inline const QString kSignatureSuffix = QStringLiteral(".sig");

    explicit LinuxCodeTrust(QByteArray publicKeyPem);
    ~LinuxCodeTrust() override;
    LinuxCodeTrust(const LinuxCodeTrust &) = delete;
    LinuxCodeTrust &operator=(const LinuxCodeTrust &) = delete;

    bool canTrustPackages() const override { return m_key != nullptr; }
    Verdict verify(const QString &packagePath) const override;

private:
    // Parsed once; null when there is no key or it is not a PEM public key.
    ::evp_pkey_st *m_key = nullptr;
    bool m_configured = false;
};

} // namespace corvanet

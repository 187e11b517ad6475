#pragma once

#include "platform/CodeTrust.h"

namespace corvanet {

// An installer package is trusted when its Authenticode signature is valid,
// chains to a root this machine trusts, no certificate of the chain is
// revoked (a revocation status that cannot be learned fails), and the signer
// certificate's subject common name is exactly the publisher name compiled
// into the client. Without a publisher name nothing is trusted. verify()
// blocks (it may fetch revocation lists): the caller runs it on a worker.
class WindowsCodeTrust final : public CodeTrust {
public:
    explicit WindowsCodeTrust(QString publisherName);

    bool canTrustPackages() const override { return !m_publisher.isEmpty(); }
    Verdict verify(const QString &packagePath) const override;

private:
    QString m_publisher;
};

} // namespace corvanet

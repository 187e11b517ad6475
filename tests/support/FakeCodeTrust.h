#pragma once

#include "platform/CodeTrust.h"

#include <QFileInfo>
#include <QStringList>

namespace corvanet::test {

// Trusts an existing package only when told to; records what it was asked.
class FakeCodeTrust final : public CodeTrust {
public:
    bool trust = false;
    // False stands for a build without a publisher key.
    bool publisherKey = true;
    mutable QStringList checked;
    bool canTrustPackages() const override { return publisherKey; }
    Verdict verify(const QString &packagePath) const override
    {
        checked.append(packagePath);
        if (publisherKey && trust && !packagePath.isEmpty() && QFileInfo(packagePath).isFile())
            return {true, {}};
        return {false, QStringLiteral("not trusted by the test: ") + packagePath};
    }
};

} // namespace corvanet::test

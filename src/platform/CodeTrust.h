#pragma once

#include <QString>

namespace corvanet {

// Whether a downloaded installer package really comes from the publisher,
// checked before the package is run.
class CodeTrust {
public:
    struct Verdict {
        bool trusted = false;
        // Why the package is not trusted (for the log); empty when trusted.
        QString reason;
    };

    virtual ~CodeTrust() = default;
    // Whether any package can pass at all: false when the build has no
    // usable publisher key, and then the client cannot update itself.
    virtual bool canTrustPackages() const = 0;
    // An empty or missing path is never trusted.
    virtual Verdict verify(const QString &packagePath) const = 0;
};

} // namespace corvanet

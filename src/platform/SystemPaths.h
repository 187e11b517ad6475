#pragma once

#include <QString>

#include <optional>

namespace corvanet {

class SystemPaths {
public:
    virtual ~SystemPaths() = default;
    // The user's documents folder; empty when the platform cannot tell.
    virtual QString documentsDir() const = 0;
    // Per-user application-support folder (preference store lives here).
    virtual QString appDataDir() const = 0;
    // The profile folder named by USERPROFILE, when that variable is set.
    virtual std::optional<QString> userProfileDir() const = 0;
    // The folder holding the running executable.
    virtual QString applicationDir() const = 0;
};

} // namespace corvanet

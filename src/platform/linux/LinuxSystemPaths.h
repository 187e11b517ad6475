/*
 * Declares a stateless source of folder paths, asked afresh on each call; the profile folder alone
 * is optional.
 */
#pragma once

#include "platform/SystemPaths.h"

namespace corvanet {

class LinuxSystemPaths final : public SystemPaths {
public:
    QString documentsDir() const override;
    QString appDataDir() const override;
    std::optional<QString> userProfileDir() const override;
    QString applicationDir() const override;
};

} // namespace corvanet

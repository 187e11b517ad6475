#pragma once

#include "platform/SystemPaths.h"

namespace corvanet {

// The user's known folders and the program's folder, with '/' separators as
// Qt gives paths. The application-support folder is laid out as Qt's
// AppDataLocation: %APPDATA%/<organization>/<application>.
class WindowsSystemPaths final : public SystemPaths {
public:
    QString documentsDir() const override;
    QString appDataDir() const override;
    std::optional<QString> userProfileDir() const override;
    QString applicationDir() const override;
};

} // namespace corvanet

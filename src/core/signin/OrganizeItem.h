#pragma once

#include "core/util/Json.h"

#include <QHashFunctions>
#include <QString>

#include <optional>
#include <stdexcept>

namespace corvanet {

// One organization a sign-in may choose from.
struct OrganizeItem {
    struct FormatError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    QString id;      // sent to the backend as "orgId"
    QString name;    // display name
    QString orgType; // "thirdParty" signs in through a messenger; anything else is ordinary
    std::optional<QString> channelType; // messenger channel of a "thirdParty" organization
    std::optional<QString> accountType; // carried along, unused

    // "id", "name" and "orgType" must be texts; "channelType" and
    // "accountType" may be missing or null, else texts. Throws FormatError.
    static OrganizeItem fromJson(const Json &json);
    // The five keys in field order; an absent optional is null.
    Json toJson() const;
    // "OrganizeItem(id: ..., name: ..., orgType: ..., channelType: ..., accountType: ...)"
    QString toString() const;

    bool operator==(const OrganizeItem &) const = default;
};

size_t qHash(const OrganizeItem &item, size_t seed = 0) noexcept;

} // namespace corvanet

#pragma once

#include <QMetaType>
#include <QString>

namespace corvanet {

// Argument of the organization selection screen.
struct SelectOrgParams {
    QString username; // the account text typed on the quick login screen
    QString authKey;  // the pre-login's "authKey"

    bool operator==(const SelectOrgParams &) const = default;
};

} // namespace corvanet

Q_DECLARE_METATYPE(corvanet::SelectOrgParams)

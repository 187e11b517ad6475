#pragma once

#include "core/util/Json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace corvanet {

class Api;
class UiPort;

// A newer version the backend offers (closable) or forces (not closable).
struct UpdateOffer {
    bool closable = true;
    QString content; // release notes in the current language
    QString fileUrl;
    QString lastVersion;

    bool operator==(const UpdateOffer &) const = default;
};

// Reads the version-check answer's body: "data"."enable" exactly false forces
// the update, otherwise "data"."notify" exactly true offers it, otherwise
// there is nothing to show. The notes are "content" in Chinese and
// "contentEn" otherwise. Throws std::runtime_error when "data" is not an
// object, or when a text the offer needs is missing or not a text.
std::optional<UpdateOffer> updateOfferFrom(const Json &body, bool chinese);

// Asks the backend once. Nothing when the request failed, or when there is no
// screen to show a dialog on (the language is taken from the screen side when
// the answer arrives). Throws like updateOfferFrom.
QCoro::Task<std::optional<UpdateOffer>> checkVersion(Api &api, std::function<UiPort *()> ui);

} // namespace corvanet

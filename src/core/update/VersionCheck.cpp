/*
 * Turns the backend's version answer into an offer for the update dialog, or into nothing. The
 * request is awaited first, then the screen side is looked up, and only then is the body read in
 * that screen's language. A failed request ends quietly, while a malformed body throws.
 */
#include "core/update/VersionCheck.h"

#include "core/api/Api.h"
#include "core/util/UiPort.h"

#include <stdexcept>

namespace corvanet {
namespace {

QString needText(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end() || !it->is_string())
        throw std::runtime_error(std::string("version check: \"") + key + "\" is missing or not a text");
    return qs(it->get<std::string>());
}

// A missing key, a null, 0 or the text "false" matches neither value, so an incomplete answer
// never forces an update.
bool isExactly(const Json &data, const char *key, bool value)
{
    const auto it = data.find(key);
    return it != data.end() && it->is_boolean() && it->get<bool>() == value;
}

} // namespace

std::optional<UpdateOffer> updateOfferFrom(const Json &body, bool chinese)
{
    const auto data = body.is_object() ? body.find("data") : body.end();
    if (!body.is_object() || data == body.end() || !data->is_object())
        throw std::runtime_error("version check: the answer has no \"data\" object");

    UpdateOffer offer;
    // Tested first, so "enable" false with "notify" true still gives a dialog that cannot be
    // closed.
    if (isExactly(*data, "enable", false))
        offer.closable = false;
    else if (isExactly(*data, "notify", true))
        offer.closable = true;
    else
        return std::nullopt;

    offer.lastVersion = needText(*data, "lastVersion");
    offer.content = needText(*data, chinese ? "content" : "contentEn");
    offer.fileUrl = needText(*data, "fileUrl");
    return offer;
}

QCoro::Task<std::optional<UpdateOffer>> checkVersion(Api &api, std::function<UiPort *()> ui)
{
    const auto response = co_await api.versionCheck();
    if (!response)
        co_return std::nullopt;
    // Fetched after the wait, since the screen may have gone while the request ran.
    UiPort *port = ui ? ui() : nullptr;
    if (!port || !port->hasCurrentScreen())
        co_return std::nullopt;
    co_return updateOfferFrom(response->body, port->isChinese());
}

} // namespace corvanet

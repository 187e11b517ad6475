/*
 * Turns requests and messages into stamped text on stdout. A request's summary is built in a local
 * string without the lock and handed over in one call, so blocks from parallel requests do not
 * mix. The query and the JSON body are masked by different code, but both ask isSecretName, so a
 * new secret name is added there alone.
 */
#include "Log.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>

namespace devserver::log {
namespace {

std::mutex g_mutex;

// Local time with milliseconds: for a clock value ending in 5042, the last three digits give
// ".042" and the rest are whole seconds.
std::string timestamp()
{
    const auto ms = clock::nowMs();
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return buf;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    // The parameter is unsigned char because tolower is undefined for negative char values.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Counted in bytes: a text of 300 bytes shows its first 240, then "…(300 bytes)".
constexpr std::size_t kMaxText = 240;

} // namespace

void line(std::string_view source, std::string_view text)
{
    // The stamp is taken under the lock too, so lines appear in the order of their stamps unless
    // the clock is set back.
    std::lock_guard lock(g_mutex);
    std::cout << '[' << timestamp() << "] " << source << ' ' << text << '\n' << std::flush;
}

// "password" counts anywhere in the name, so "oldPassword" matches; the listed names must match
// whole. Entries must be lower case, since they are compared with the lowered name.
bool isSecretName(std::string_view name)
{
    const std::string n = lower(name);
    if (n.find("password") != std::string::npos)
        return true;
    static const char *const secret[] = {"captcha",      "privatekey",    "private_key", "client_private_key",
                                         "refreshtoken", "refresh_token", "accesstoken", "access_token",
                                         "mfakey",       "authkey"};
    return std::find(std::begin(secret), std::end(secret), n) != std::end(secret);
}

// Walks objects and arrays recursively. A secret member is replaced as a whole, even if it is an
// object, while null stays visible to show that no value came.
Json masked(const Json &value)
{
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = isSecretName(it.key()) && !it.value().is_null() ? Json("******") : masked(it.value());
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto &v : value)
            out.push_back(masked(v));
        return out;
    }
    if (value.is_string()) {
        const auto &s = value.get_ref<const std::string &>();
        // The cut can split a UTF-8 character, which is why request() dumps with the replace
        // handler; the default one would throw.
        if (s.size() > kMaxText)
            return s.substr(0, kMaxText) + "…(" + std::to_string(s.size()) + " bytes)";
    }
    return value;
}

void request(std::string_view source, const httplib::Request &req, const httplib::Response &res)
{
    // The query as it arrived (order and encoding kept), secrets masked.
    std::string text = req.method + ' ' + req.path;
    const auto q = req.target.find('?');
    if (q != std::string::npos) {
        std::string raw;
        std::size_t pos = q + 1;
        // When the last pair is reached, end is the target's size and pos moves one past it, which
        // ends the loop. "a=1&password=x" becomes "a=1&password=******".
        while (pos <= req.target.size()) {
            std::size_t end = req.target.find('&', pos);
            if (end == std::string::npos)
                end = req.target.size();
            const std::string pair = req.target.substr(pos, end - pos);
            const auto eq = pair.find('=');
            const std::string key = pair.substr(0, eq);
            raw += (raw.empty() ? "" : "&") +
                   (eq != std::string::npos && isSecretName(key) ? key + "=******" : pair);
            pos = end + 1;
        }
        text += '?' + raw;
    }
    text += " -> " + std::to_string(res.status);
    // A prefix test, so a charset after the media type does not matter.
    if (res.get_header_value("Content-Type").rfind("application/json", 0) == 0) {
        // With false as the third argument a malformed body gives a discarded value instead of an
        // exception.
        const Json answer = Json::parse(res.body, nullptr, false);
        if (answer.is_object() && answer.contains("code"))
            text += " code=" + answer["code"].dump();
        if (answer.is_object() && answer.contains("msg") && answer["code"] != 0)
            text += " msg=" + answer["msg"].dump();
    }
    if (!req.body.empty()) {
        const Json body = Json::parse(req.body, nullptr, false);
        // Without member names nothing can be masked, so only the size is shown.
        if (body.is_discarded())
            text += "\n    body (not JSON, " + std::to_string(req.body.size()) + " bytes)";
        else
            text += "\n    body " + masked(body).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    const std::string authApp = req.get_header_value("AuthApp");
    const std::string cookie = req.get_header_value("cookie");
    // get_header_value gives "" for an absent header as well, so has_header is asked to tell
    // missing from empty.
    if (req.path.rfind("/proxy/", 0) == 0) {
        text += "\n    headers AuthApp=" + (req.has_header("AuthApp") ? '"' + authApp + '"' : std::string("(missing)"));
        std::string shown;
        if (!req.has_header("cookie"))
            shown = "(missing)";
        else if (cookie.empty())
            shown = "(empty)";
        else if (cookie == "access_token=")
            shown = "access_token=(empty)";
        else if (cookie.find("access_token=") != std::string::npos)
            shown = "access_token=<jwt>"; // the token itself is a credential
        else
            shown = "(other cookies)";
        text += " cookie=" + shown;
    }
    line(source, text);
}

} // namespace devserver::log

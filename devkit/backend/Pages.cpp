// Pages outside the API: the stand-in messenger login pages, the update
// download, the privacy pages, an index page and a few admin hooks for tests.
#include "Devserver.h"

#include "Log.h"

#include <httplib.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <thread>
#include <tuple>

namespace devserver {
namespace {

// Charset is stated as UTF-8 because the pages and messages carry Chinese text.
constexpr const char *kHtml = "text/html; charset=utf-8";
constexpr const char *kJson = "application/json; charset=utf-8";
// Runs from the scan, apart from the receipt's own expiry: 5 * 60 * 1000 = 300000 ms.
constexpr std::int64_t kQrCodeLifetimeMs = 5 * 60 * 1000;

// Makes text fit for HTML content and for attribute values in either kind of quote. It passes over
// the input once, so an ampersand it writes itself is not escaped again.
std::string esc(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// A QR-like picture of our own: three finder squares and a pattern derived
// from the receipt. It is not a scannable code; the page's buttons stand in
// for the phone.
std::string qrSvg(const std::string &seed, const std::string &colour)
{
    constexpr int n = 25;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    std::string bits;
    // One digest gives 256 bits and the grid needs 25 * 25 = 625, so three rounds run and collect
    // 768. The round number is hashed in, since otherwise each round would repeat the same bits.
    for (int round = 0; bits.size() < n * n; ++round) {
        const std::string in = seed + "#" + std::to_string(round);
        SHA256(reinterpret_cast<const unsigned char *>(in.data()), in.size(), digest);
        for (unsigned char b : digest)
            for (int k = 0; k < 8; ++k)
                bits.push_back((b >> k) & 1 ? '1' : '0');
    }
    // The reserved corners are 8 cells wide, one more than the finder squares, which leaves a
    // blank strip beside them. On the right, cells 17 to 24 are reserved while the square starts
    // at 18.
    auto inFinder = [](int x, int y) {
        auto in = [](int v, int o) { return v >= o && v < o + 8; };
        return (in(x, 0) && in(y, 0)) || (in(x, n - 8) && in(y, 0)) || (in(x, 0) && in(y, n - 8));
    };
    std::string path;
    // Each dark cell adds a closed one-unit square to a single path. Cell (10, 4) reads bit 4 * 25
    // + 10 = 110 and, if that is set, adds M10 4h1v1h-1z.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (!inFinder(x, y) && bits[static_cast<std::size_t>(y * n + x)] == '1')
                path += "M" + std::to_string(x) + " " + std::to_string(y) + "h1v1h-1z";
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-2 -2 29 29\" width=\"220\" height=\"220\" "
                      "role=\"img\" aria-label=\"QR\"><rect x=\"-2\" y=\"-2\" width=\"29\" height=\"29\" fill=\"#fff\"/>";
    // Each finder is drawn from the outside in, 7, 5 and then 3 units wide, because later shapes
    // paint over earlier ones.
    for (const auto &[ox, oy] : {std::pair{0, 0}, std::pair{n - 7, 0}, std::pair{0, n - 7}}) {
        svg += "<rect x=\"" + std::to_string(ox) + "\" y=\"" + std::to_string(oy) +
               "\" width=\"7\" height=\"7\" fill=\"" + colour + "\"/>";
        svg += "<rect x=\"" + std::to_string(ox + 1) + "\" y=\"" + std::to_string(oy + 1) +
               "\" width=\"5\" height=\"5\" fill=\"#fff\"/>";
        svg += "<rect x=\"" + std::to_string(ox + 2) + "\" y=\"" + std::to_string(oy + 2) +
               "\" width=\"3\" height=\"3\" fill=\"" + colour + "\"/>";
    }
    svg += "<path d=\"" + path + "\" fill=\"#1d2129\"/></svg>";
    return svg;
}

// Both members point at string literals and go into the pages unescaped, so they must hold no HTML
// characters.
struct ChannelLook {
    const char *title;
    const char *colour;
};

ChannelLook lookOf(const std::string &channel)
{
    if (channel == "WX_PROVIDER")
        return {"企业微信", "#2b7de9"};
    if (channel == "DINGTALK")
        return {"钉钉", "#1677ff"};
    // Reached for FEISHU and for any other text too, so an unknown channel still gets a page.
    return {"飞书", "#00b3a4"};
}

// Escapes `text` itself, so callers pass it plain. As it returns void, a handler can leave with it
// in a single return statement.
void htmlError(httplib::Response &res, int status, const std::string &text)
{
    res.status = status;
    res.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>devkit</title></head><body><p>" +
                        esc(text) + "</p></body></html>",
                    kHtml);
}

} // namespace

// Serves the login page for a receipt that is in m_receipts and not yet expired. Its controls lead
// to messengerScan, by plain link or through the script. The map is only read here, so reloading
// the page neither uses up nor extends the receipt.
void Devserver::messengerLogin(const httplib::Request &req, httplib::Response &res)
{
    const std::string receipt = req.get_param_value("receipt");
    std::string channel;
    {
        // The lock covers only the lookup. The channel is copied out because `it` must not be used
        // after another request may have changed the map.
        std::lock_guard lock(m_mutex);
        const auto it = m_receipts.find(receipt);
        if (it == m_receipts.end() || it->second.expiresMs <= clock::nowMs())
            return htmlError(res, 404, "二维码已过期，请返回重试 / The QR code has expired.");
        channel = it->second.channel;
    }
    const ChannelLook look = lookOf(channel);
    const std::string scan = "/devkit/messenger/scan?receipt=" + esc(receipt);
    const std::string appLink = "corvanetdemo://open?channel=" + esc(channel);
    // The stranger link writes its ampersand as an entity because it sits in an attribute; the
    // script below uses a bare one, since browsers do not decode entities inside a script element.
    const std::string actions =
        "<div class=\"devkit_actions\">"
        "<a id=\"simulate-scan\" class=\"devkit_btn\" href=\"" + scan + "\">模拟扫码 / Simulate scan</a>"
        "<button id=\"simulate-scan-script\" class=\"devkit_btn\" type=\"button\">模拟扫码（脚本跳转） / Simulate scan (script)</button>"
        "<a id=\"simulate-stranger\" class=\"devkit_link\" href=\"" + scan + "&amp;as=stranger\">未注册用户扫码 / Scan by an unknown user</a>"
        "<a id=\"open-app\" class=\"devkit_link\" href=\"" + appLink + "\">在应用中打开 / Open in app (corvanetdemo://)</a>"
        "</div>";
    // go() asks messengerScan for the target as JSON and then navigates by script. An autoScanMs
    // of 1500 also adds setTimeout(go,1500), while 0 leaves the page waiting for a click.
    const std::string script =
        "<script>(function(){"
        "function go(){fetch('" + scan + "&mode=json').then(function(r){return r.json();})"
        ".then(function(j){window.location.href=j.redirect;});}"
        "document.getElementById('simulate-scan-script').addEventListener('click',go);" +
        (m_seed.autoScanMs > 0 ? "setTimeout(go," + std::to_string(m_seed.autoScanMs) + ");" : std::string()) +
        "})();</script>";
    const std::string style =
        "body{margin:0;font-family:sans-serif;background:#eef1f5;color:#1d2129}"
        ".devkit_actions{display:flex;flex-direction:column;gap:8px;margin:14px auto 4px;width:260px}"
        ".devkit_btn{display:block;padding:8px 10px;border:0;border-radius:6px;color:#fff;font-size:14px;"
        "text-decoration:none;cursor:pointer;background:" + std::string(look.colour) + "}"
        ".devkit_link{font-size:12px;color:" + std::string(look.colour) + "}"
        ".devkit_note{font-size:11px;color:#86909c}";

    // Both layouts must include `actions`, because the script looks up the simulate-scan-script
    // button by its id.
    std::string body;
    if (channel == "WX_PROVIDER") {
        // Carries every element the client's page script rearranges.
        body = "<div class=\"wwLogin_panel\" style=\"width:360px;margin:32px auto;background:#fff;border:1px solid "
               "#d0d5dd;box-shadow:0 2px 10px rgba(0,0,0,.15);padding:16px;text-align:center\">"
               "<div class=\"wwLogin_panel_header\" style=\"font-size:13px;color:#86909c\">Corvanet devkit · 模拟登录页</div>"
               "<div class=\"wwLogin_qrcode_head\"><h2 style=\"font-size:18px\">" + std::string(look.title) + "扫码登录（模拟）</h2></div>"
               "<div class=\"wwLogin_qrcode\">" + qrSvg(receipt, look.colour) + "</div>"
               "<p class=\"wwLogin_qrcode_desc\">请使用" + look.title + "手机应用扫描二维码</p>"
               "<a class=\"wwLogin_quick_btn\" href=\"" + appLink + "\"><span class=\"wwLogin_quick_open_wecom\">打开桌面应用快速登录</span></a>" +
               actions +
               "<div class=\"wwLogin_frame_footer devkit_note\">仅用于开发与测试 / for development and tests only</div>"
               "</div>";
    } else {
        body = "<main class=\"mk_login\" style=\"width:340px;margin:32px auto;background:#fff;border-radius:12px;"
               "padding:20px;text-align:center\">"
               "<h1 style=\"font-size:18px\">" + std::string(look.title) + "扫码登录（模拟）</h1>"
               "<div class=\"mk_qrcode\">" + qrSvg(receipt, look.colour) + "</div>"
               "<p class=\"devkit_note\">请使用" + look.title + "手机应用扫描二维码 / Scan with the phone app</p>" +
               actions + "</main>";
    }
    // The script comes after the body content because it looks up its button as soon as it runs;
    // placed earlier it would find null.
    const std::string html = "<!DOCTYPE html><html lang=\"zh\"><head><meta charset=\"utf-8\"><title>" +
                             std::string(look.title) + " 登录 (devkit)</title><style>" + style + "</style></head><body>" +
                             body + script + "</body></html>";
    res.set_content(html, kHtml);
}

// Plays the phone's part: stores a new code for the receipt in m_qrCodes and sends the browser to
// the callback address. The receipt stays in place, so another scan issues another code. Whether
// the user is a stranger is only recorded with the code, not acted on here.
void Devserver::messengerScan(const httplib::Request &req, httplib::Response &res)
{
    const std::string receipt = req.get_param_value("receipt");
    const bool stranger = req.get_param_value("as") == "stranger";
    std::string url;
    {
        // Held for the whole block, as the lookup, the purge and the insertion belong together and
        // the log line still reads through `it`.
        std::lock_guard lock(m_mutex);
        const auto it = m_receipts.find(receipt);
        if (it == m_receipts.end() || it->second.expiresMs <= clock::nowMs())
            return htmlError(res, 404, "二维码已过期，请返回重试 / The QR code has expired.");
        const std::int64_t now = clock::nowMs();
        // Each scan of a valid receipt also drops expired codes, so they do not pile up. erase
        // returns the next iterator, because the erased one can no longer be advanced.
        for (auto q = m_qrCodes.begin(); q != m_qrCodes.end();)
            q = q->second.expiresMs <= now ? m_qrCodes.erase(q) : std::next(q);
        const std::string code = randomHex(12);
        m_qrCodes[code] = {receipt, stranger, now + kQrCodeLifetimeMs};
        // The receipt travels as `state`, which ties the code to the login that began it.
        url = "https://" + m_seed.redirectDomain + ":" + std::to_string(m_backendPort) +
              "/devkit/messenger/callback?code=" + code + "&state=" + receipt;
        log::line("messenger", "simulated scan (" + it->second.channel + (stranger ? ", unknown user" : "") +
                                   "): redirect with code " + code);
    }
    // fetch follows a 302 by itself and would not hand the target to the page's script, so json
    // mode returns the address in the body.
    if (req.get_param_value("mode") == "json") {
        res.set_content(Json({{"redirect", url}}).dump(), kJson);
        return;
    }
    res.set_redirect(url, 302);
}

// Only displays the code. It is not looked up in m_qrCodes, so opening this page uses nothing up.
void Devserver::messengerCallback(const httplib::Request &req, httplib::Response &res)
{
    res.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>devkit</title></head><body>"
                    "<p>授权完成，请回到客户端 / Authorization done; the client takes it from here.</p><p>code: " +
                        esc(req.get_param_value("code")) + "</p></body></html>",
                    kHtml);
}

// The requested name is only a key into m_updateFiles; the path on disk comes from the entry
// found, not from the request.
void Devserver::updateDownload(const httplib::Request &req, httplib::Response &res)
{
    const auto it = m_updateFiles.find(req.matches[1]);
    if (it == m_updateFiles.end())
        return htmlError(res, 404, "no such file");
    // Shared because the paced provider runs after this handler has returned; the lambda's copy
    // keeps the data alive until the transfer ends.
    auto data = std::make_shared<std::string>(readFile(it->second.path));
    const long long rate = m_seed.versionCheck.bytesPerSecond;
    if (rate <= 0) {
        res.set_content(*data, it->second.contentType);
        return;
    }
    // Paced in 50 ms steps so a client shows its progress.
    const std::size_t step = std::max<std::size_t>(512, static_cast<std::size_t>(rate / 20));
    // 20 steps of 50 ms make a second, so 1000000 bytes per second gives steps of 50000. A rate of
    // 5000 would give 250 but is raised to 512, which makes about 10240 bytes per second the
    // slowest pace set here.
    res.set_content_provider(data->size(), it->second.contentType,
                             [data, step](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                                 // Returning false ends the transfer, so a shutdown does not have
                                 // to wait for the rest of a slow download.
                                 if (stopping())
                                     return false;
                                 // `length` is what remains to be sent, so the last step shrinks
                                 // to fit and does not read past the data.
                                 const std::size_t n = std::min(step, length);
                                 if (!sink.write(data->data() + offset, n))
                                     return false;
                                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                 return true;
                             });
}

void Devserver::privacyPage(const httplib::Request &req, httplib::Response &res)
{
    // Any path that contains /en selects English; all others get the Chinese page.
    const bool en = req.path.find("/en") != std::string::npos;
    res.set_content(en ? "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Privacy</title></head>"
                         "<body><h1>Privacy Policy (devkit)</h1><p>This stand-in page belongs to the Corvanet devkit. "
                         "The devserver keeps uploaded logs in its data folder and nothing else.</p></body></html>"
                       : "<!DOCTYPE html><html lang=\"zh\"><head><meta charset=\"utf-8\"><title>隐私政策</title></head>"
                         "<body><h1>隐私政策与权限详情说明（开发环境）</h1><p>本页面由 Corvanet devkit 提供，"
                         "仅用于开发和测试。</p></body></html>",
                    kHtml);
}

void Devserver::indexPage(const httplib::Request &, httplib::Response &res)
{
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>corvanet-devserver</title>"
                       "<style>body{font-family:sans-serif;margin:24px}td,th{padding:2px 10px;text-align:left}</style>"
                       "</head><body><h1>corvanet-devserver</h1><p>API base: <code>" +
                       esc(backendOrigin()) + "/proxy</code></p><h2>Demo accounts</h2><table><tr><th>account</th>"
                       "<th>password</th><th>note</th></tr>";
    for (const auto &a : m_seed.accounts)
        html += "<tr><td>" + esc(a.username) + "</td><td>" + esc(a.password ? *a.password : "(none)") + "</td><td>" +
                esc(a.note) + "</td></tr>";
    html += "</table><h2>Lines</h2><ul>";
    // m_lines is read with the index of m_seed.lines, so the two must keep the same order. The
    // port is taken from m_lines because the seed allows 0, which is no use in a link.
    for (std::size_t i = 0; i < m_seed.lines.size(); ++i)
        html += "<li>" + esc(m_seed.lines[i].sn) + ": https://" + esc(m_seed.lines[i].host) + ":" +
                std::to_string(m_lines[i].port) + "/</li>";
    html += "</ul><p>Update package: <a href=\"" + esc(updateUrl(m_seed.versionCheck.archiveName)) + "\">" +
            esc(m_seed.versionCheck.archiveName) + "</a> (mode " + esc(m_seed.versionCheck.mode) + ")</p></body></html>";
    res.set_content(html, kHtml);
}

// Hooks for tests and demos: move the server clock, read sent codes, list
// sessions and uploads. Loopback only, like everything else here.
void Devserver::admin(const httplib::Request &req, httplib::Response &res)
{
    const std::string what = req.matches[1];
    // Handled before the lock is taken, as adminFault writes its own reply and does not touch the
    // state listed below.
    if (what == "fault") {
        adminFault(req, res);
        return;
    }
    Json data;
    std::lock_guard lock(m_mutex);
    if (what == "clock" && req.method == "POST") {
        // With exceptions turned off, malformed JSON gives a discarded value, which is not an
        // object and so ends in the same 400 as a missing or fractional number.
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("advanceSeconds") || !body["advanceSeconds"].is_number_integer()) {
            res.status = 400;
            res.set_content(Json({{"code", 400}, {"msg", "advanceSeconds (integer) missing"}, {"data", nullptr}}).dump(),
                            kJson);
            return;
        }
        // Expiry checks compare against clock::nowMs(), so tests can let receipts and QR codes run
        // out without waiting.
        clock::advance(body["advanceSeconds"].get<std::int64_t>());
        log::line("admin", "clock moved; offset now " + std::to_string(clock::offsetSec()) + " s");
        data = {{"offsetSeconds", clock::offsetSec()}, {"now", isoUtc(clock::nowMs())}};
    } else if (what == "clock") {
        data = {{"offsetSeconds", clock::offsetSec()}, {"now", isoUtc(clock::nowMs())}};
    } else if (what == "outbox") {
        data = Json::array();
        for (const auto &s : m_outbox)
            data.push_back({{"to", s.to}, {"purpose", s.purpose}, {"code", s.code}, {"sentAt", isoUtc(s.sentMs)},
                            {"used", s.used}});
    } else if (what == "allocations") {
        data = Json::array();
        for (const auto &[id, a] : m_allocations)
            data.push_back({{"session_id", id}, {"sn", m_seed.lines[a.line].sn}, {"username", a.username},
                            {"device_id", a.deviceId}, {"client_ip", a.clientIp}, {"createdAt", isoUtc(a.createdMs)}});
    } else if (what == "handshakes") {
        data = Json::array();
        for (const auto &h : m_handshakes)
            data.push_back({{"sn", h.sn},
                            {"session_id", h.sessionId.empty() ? Json(nullptr) : Json(h.sessionId)},
                            {"at", isoUtc(h.atMs)}});
    } else if (what == "uploads") {
        data = Json::array();
        // A folder that cannot be opened gives an empty list, not an error.
        if (DIR *dir = ::opendir(dataPath("uploads").c_str())) {
            while (const dirent *e = ::readdir(dir)) {
                const std::string name = e->d_name;
                // The length is tested first because size() - 5 would wrap around for shorter
                // names. A file called just .json is left out.
                if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
                    data.push_back(dataPath("uploads/" + name));
            }
            ::closedir(dir);
        }
        // readdir promises no order, so sorting keeps the reply repeatable.
        std::sort(data.begin(), data.end());
    } else {
        res.status = 404;
        res.set_content(Json({{"code", 404}, {"msg", "unknown admin hook"}, {"data", nullptr}}).dump(), kJson);
        return;
    }
    res.set_content(Json({{"code", 0}, {"msg", "success"}, {"data", data}}).dump(), kJson);
}

// POST {"path", "fault", "line"?, "times"?, "holdMs"?} sets a rule ("fault":
// "none" removes it); POST {"clear": true} removes every rule (and then sets
// the one given, if any); GET lists them with their hits.
void Devserver::adminFault(const httplib::Request &req, httplib::Response &res)
{
    auto answer = [&res](int status, const std::string &msg, Json data) {
        res.status = status;
        res.set_content(Json({{"code", status == 200 ? 0 : status}, {"msg", msg}, {"data", std::move(data)}}).dump(),
                        kJson);
    };
    if (req.method != "POST") {
        answer(200, "success", m_faults.table());
        return;
    }
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        answer(400, "body must be a JSON object", nullptr);
        return;
    }
    // The clear takes effect before the rest of the body is checked, so the old rules are gone
    // even if the new one is refused below.
    if (body.value("clear", false) == true) {
        m_faults.clearAll();
        log::line("admin", "every fault cleared");
        if (!body.contains("path")) {
            answer(200, "success", m_faults.table());
            return;
        }
    }
    // Absent members and members of another type both read as empty, so a path of 5 is answered as
    // a missing path.
    const auto text = [&body](const char *key) {
        const auto it = body.find(key);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    Faults::Rule rule;
    rule.path = text("path");
    rule.line = text("line");
    const std::string kind = text("fault");
    if (rule.path.empty() || rule.path[0] != '/') {
        answer(400, "path (text, beginning with /) missing", nullptr);
        return;
    }
    // An empty line skips this check; a misspelt one is reported instead of being stored.
    if (!rule.line.empty() &&
        std::none_of(m_seed.lines.begin(), m_seed.lines.end(), [&](const LineSeed &l) { return l.sn == rule.line; })) {
        answer(400, "no line with sn " + rule.line, nullptr);
        return;
    }
    if (kind == "none") {
        m_faults.clear(rule.path, rule.line);
        log::line("admin", "fault cleared on " + rule.path);
        answer(200, "success", m_faults.table());
        return;
    }
    const std::optional<FaultKind> k = faultKindFrom(kind);
    if (!k) {
        answer(400, "fault must be none, " + faultNames(), nullptr);
        return;
    }
    rule.kind = *k;
    // Pairs each optional member with the Rule field it fills. An absent one keeps the field's
    // default, while 0, -1 and 2.5 are refused.
    for (const auto &[key, target, min] :
         {std::tuple{"times", &rule.remaining, 1LL}, std::tuple{"holdMs", &rule.holdMs, 1LL}}) {
        if (!body.contains(key))
            continue;
        if (!body[key].is_number_integer() || body[key].get<long long>() < min) {
            answer(400, std::string(key) + " must be a whole number of at least 1", nullptr);
            return;
        }
        *target = body[key].get<long long>();
    }
    // Reached only after every check has passed, so a refused request never stores a half-filled
    // rule.
    m_faults.set(rule);
    log::line("admin", std::string("fault ") + faultName(rule.kind) + " on " + rule.path +
                           (rule.line.empty() ? "" : " (line " + rule.line + ")"));
    answer(200, "success", m_faults.table());
}

} // namespace devserver

// Management endpoints: profile, password change, lines, connection count and
// records, configuration sync, client settings, log upload, version check.
#include "Devserver.h"

#include "Log.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <regex>

namespace devserver {
namespace {

// Six to eight ASCII letters or digits: "abc12" is too short and "abcdefgh9" too long. The regex
// is static, so it is compiled once.
bool validNewPassword(const std::string &s)
{
    static const std::regex re("^[0-9a-zA-Z]{6,8}$");
    return std::regex_match(s, re);
}

// Accepts numeric IPv4 or IPv6 only; a host name fails both conversions, which configSync uses to
// sort its direct list.
bool isIpAddress(const std::string &s)
{
    in_addr a4{};
    in6_addr a6{};
    return ::inet_pton(AF_INET, s.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

// Strips spaces and tabs at both ends. A blank text gives "", which configSync skips.
std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

} // namespace

// Needs a call with a session. clientId and version must be present but are not used further.
// checkRefuse runs before the status tests, so a refusal raised there hides 5011007 and 5011011.
Json Devserver::profile(Call &c)
{
    const std::string osType = c.needParam("osType");
    c.needParam("clientId");
    c.needParam("version");
    const AccountSeed *a = account(c.session->username);
    const OrgSeed *o = m_seed.org(c.session->orgId);
    checkRefuse(*a, "profile");
    if (a->vpnStatus == "disabled")
        refuse(5011007);
    if (a->vpnStatus == "expired")
        refuse(5011011);
    // Reached only when nothing refused, so a rejected call leaves the remembered type as it was.
    m_lastOsType[a->username] = osType;
    Json data;
    data["name"] = a->name;
    data["username"] = a->username;
    data["password"] = a->vpnPassword; // the credential for the access servers
    data["tenantCode"] = o->tenantCode;
    data["vpnUserName"] = a->vpnUserName;
    data["orgType"] = o->orgType;
    // Any organisation type but "thirdParty" gets an empty channelType, whatever the seed holds.
    data["channelType"] = o->orgType == "thirdParty" ? o->channelType : std::string();
    data["customIdent"] = a->customIdent;
    return data;
}

// Nothing is changed until each check has passed. The old password is tested before the form of
// the new one, so when both are wrong the client sees 800006.
Json Devserver::changePassword(Call &c)
{
    const Json &b = bodyObject(c.body);
    const std::string newPassword = needString(b, "newPassword");
    const std::string oldPassword = needString(b, "oldPassword");
    const AccountSeed *a = account(c.session->username);
    // The current login password lives in m_passwords, not in the account's seed entry. It is
    // separate from vpnPassword, which profile() hands out and a change here leaves alone.
    const auto pw = m_passwords.find(a->username);
    if (pw == m_passwords.end() || pw->second != oldPassword)
        refuse(800006);
    if (!validNewPassword(newPassword))
        refuse(800022);
    checkRefuse(*a, "changePassword");
    m_passwords[a->username] = newPassword;
    m_revokedBefore[a->username] = clock::nowSec();
    log::line("backend", "password of " + a->username + " changed; earlier tokens revoked");
    return nullptr;
}

// Same effect as changePassword, but a code sent to the account's own username takes the place of
// the old password.
Json Devserver::changePasswordByCode(Call &c)
{
    const Json &b = bodyObject(c.body);
    const long long purpose = needInteger(b, "purpose");
    const std::string code = needString(b, "code");
    const std::string receiver = needString(b, "receiver");
    const std::string newPassword = needString(b, "newPassword");
    // Letting only these two values through also makes the cast to int below lossless.
    if (purpose != 17 && purpose != 32)
        refuse(400, "参数错误: purpose 只能是 17 或 32");
    const AccountSeed *a = account(c.session->username);
    if (receiver != a->username)
        refuse(5111019);
    // Comes before the form check, so a refusal over the code is reported ahead of 800022.
    consumeCode(receiver, static_cast<int>(purpose), code);
    if (!validNewPassword(newPassword))
        refuse(800022);
    checkRefuse(*a, "changePassword");
    m_passwords[a->username] = newPassword;
    m_revokedBefore[a->username] = clock::nowSec();
    log::line("backend", "password of " + a->username + " changed by code; earlier tokens revoked");
    return nullptr;
}

// Lists the lines this account may use, in seed order. An account without lines gets an empty
// array, not a missing member.
Json Devserver::serverList(Call &c)
{
    c.needParam("osType");
    const AccountSeed *a = account(c.session->username);
    checkRefuse(*a, "serverList");
    Json list = Json::array();
    for (std::size_t i = 0; i < m_seed.lines.size(); ++i)
        if (mayUseLine(*a, m_seed.lines[i]))
            list.push_back(lineJson(i));
    return {{"serverList", list}};
}

// Counted afresh from the live allocations on each call, across lines: one session on each of two
// lines gives 2. No separate counter has to be kept in step.
Json Devserver::connectCount(Call &c)
{
    const AccountSeed *a = account(c.session->username);
    long long count = 0;
    for (const auto &[id, alloc] : m_allocations)
        if (alloc.username == a->username)
            ++count;
    Json data;
    data["connectCount"] = count;
    // null tells the client that the account has no limit set.
    data["maxConnections"] = a->maxConnections ? Json(*a->maxConnections) : Json(nullptr);
    return data;
}

Json Devserver::accountRecords(Call &c)
{
    const std::string sizeText = c.needParam("size");
    int size = 0;
    try {
        std::size_t used = 0;
        size = std::stoi(sizeText, &used);
        // stoi stops at the first character it cannot use: "20x" yields 20 with used = 2, not 3,
        // and is turned into 0. Text without a number, or one too large for int, throws and leaves
        // 0 as well, so these cases share the refusal below.
        if (used != sizeText.size())
            size = 0;
    } catch (const std::exception &) {
    }
    if (size < 1 || size > 100)
        refuse(400, "参数错误: size 必须是 1 到 100 的整数");
    // The account's live records come first, last stored on top, then the seed's records, which
    // are the same for each account. With 3 live records, 10 in the seed and size 5, the answer
    // holds the 3 live ones and the first 2 of the seed.
    Json list = Json::array();
    const auto live = m_liveRecords.find(c.session->username);
    if (live != m_liveRecords.end())
        for (auto it = live->second.rbegin(); it != live->second.rend(); ++it)
            list.push_back({{"time", it->time}, {"osType", it->osType}, {"srcIp", it->srcIp}, {"describe", it->describe}});
    for (const auto &r : m_seed.records)
        list.push_back({{"time", r.time}, {"osType", r.osType}, {"srcIp", r.srcIp}, {"describe", r.describe}});
    // The test keeps begin() + size inside the list; a shorter list is returned whole.
    if (list.size() > static_cast<std::size_t>(size))
        list.erase(list.begin() + size, list.end());
    return list;
}

// Checks the form of the fields first, then the right to the line, then the keys, and builds the
// configuration last. The answer is result 0 when the client's version is current, otherwise
// result 1 with the new version and configuration. Nothing is stored.
Json Devserver::configSync(Call &c)
{
    const Json &b = bodyObject(c.body);
    const std::string sn = needString(b, "sn");
    const std::string privateKey = needString(b, "privateKey");
    const std::string publicKey = needString(b, "publicKey");
    // Either JSON form is accepted; the comparison further down handles each in its own way.
    const auto version = b.find("version");
    if (version == b.end() || !(version->is_number_integer() || version->is_string()))
        refuse(400, "参数错误: version 必须是整数或文本");
    const std::string serverIp = needString(b, "serverIp");
    const std::string tunIp = needString(b, "tunIp");
    needString(b, "appVersion");
    const long long shellPort = needInteger(b, "shellListenPort");
    const std::string directList = needString(b, "directList");
    if (shellPort < 1 || shellPort > 65535)
        refuse(400, "参数错误: shellListenPort 必须是 1 到 65535");
    if (!isIpAddress(serverIp))
        refuse(400, "参数错误: serverIp 必须是IP地址");
    if (!isIpAddress(tunIp))
        refuse(400, "参数错误: tunIp 必须是IP地址");

    const AccountSeed *a = account(c.session->username);
    // The size of the list stands for "not found". An unknown sn and a line the account may not
    // use get the same code, so the answer does not tell which it was.
    std::size_t idx = m_seed.lines.size();
    for (std::size_t i = 0; i < m_seed.lines.size(); ++i)
        if (m_seed.lines[i].sn == sn)
            idx = i;
    if (idx == m_seed.lines.size() || !mayUseLine(*a, m_seed.lines[idx]))
        refuse(5111021);
    // The configuration is built for keys this line handed to this user.
    bool allocated = false;
    for (const auto &[id, alloc] : m_allocations)
        if (alloc.line == idx && alloc.username == a->username && alloc.clientPrivateKey == privateKey)
            allocated = true;
    if (!allocated || publicKey != m_lines[idx].serverKeys.publicKey)
        refuse(5111024);
    checkRefuse(*a, "configSync");

    const LineSeed &line = m_seed.lines[idx];
    // With configVersion 7, both 7 and "7" are current. The text form is compared literally, so
    // "07" is not and gets a full configuration.
    const bool current = version->is_number_integer() ? version->get<long long>() == line.configVersion
                                                      : version->get<std::string>() == std::to_string(line.configVersion);
    if (current)
        return {{"result", 0}};

    // directList is split at commas into addresses and names. An IPv4 entry gets "/32", an IPv6
    // one, told by its colon, "/128", and anything else goes to the domains unchanged. Empty
    // entries are dropped.
    Json ipCidr = Json::array();
    Json domains = Json::array();
    std::size_t pos = 0;
    // The <= lets the last entry through even when it is empty; an empty list makes one pass and
    // adds nothing.
    while (pos <= directList.size()) {
        std::size_t end = directList.find(',', pos);
        if (end == std::string::npos)
            end = directList.size();
        const std::string host = trim(directList.substr(pos, end - pos));
        if (!host.empty())
            (isIpAddress(host) ? ipCidr : domains)
                .push_back(isIpAddress(host) ? host + (host.find(':') != std::string::npos ? "/128" : "/32") : host);
        pos = end + 1;
    }

    // The parts refer to each other by tag: the rules below name "tun-inbound", "wg-ep" and
    // "direct", so renaming one here means renaming it there too.
    Json config;
    config["log"] = {{"level", "info"}, {"timestamp", true}};
    config["inbounds"] = Json::array({Json{{"type", "tun"},
                                           {"tag", "tun-inbound"},
                                           {"interface_name", "corvanet0"},
                                           {"address", Json::array({tunIp + "/32"})},
                                           {"mtu", 1420},
                                           {"auto_route", true},
                                           {"strict_route", true},
                                           {"stack", "system"}}});
    // With a real peer the tunnel carries the line's own network only, so a
    // demo never takes the developer's whole traffic into a tunnel without exit.
    const bool real = realTunnel();
    // The port comes from the real tunnel if there is one, else from the line's handshake socket,
    // and from the seed when handshakePort gives 0. publicKey is the client's copy, already found
    // equal to the line's own key.
    Json peer = {{"address", serverIp},
                 {"port", real ? m_tunnel->udpPort(idx) : handshakePort(idx) ? handshakePort(idx) : line.wgUdpPort},
                 {"public_key", publicKey},
                 {"allowed_ips", real ? Json::array({TunnelPeers::network(idx)}) : Json::array({"0.0.0.0/0", "::/0"})},
                 {"persistent_keepalive_interval", 25}};
    config["endpoints"] = Json::array({Json{{"type", "wireguard"},
                                            {"tag", "wg-ep"},
                                            {"system", false},
                                            {"mtu", 1420},
                                            {"address", Json::array({tunIp + "/32"})},
                                            {"private_key", privateKey},
                                            {"peers", Json::array({peer})}}});
    config["outbounds"] = Json::array({Json{{"type", "direct"}, {"tag", "direct"}}});
    Json rules = Json::array();
    // Left out when both lists are empty, so no rule without a condition is sent.
    if (!ipCidr.empty() || !domains.empty()) {
        Json direct;
        if (!ipCidr.empty())
            direct["ip_cidr"] = ipCidr;
        if (!domains.empty())
            direct["domain"] = domains;
        direct["outbound"] = "direct";
        rules.push_back(direct);
    }
    // Must stay behind the direct rule: sing-box takes the first rule that matches, and this one
    // matches whatever enters through the tunnel interface.
    rules.push_back({{"inbound", Json::array({"tun-inbound"})}, {"outbound", "wg-ep"}});
    config["route"] = {{"rules", rules}, {"final", "wg-ep"}, {"auto_detect_interface", true}};
    // The port is the one the client asked for in shellListenPort, bound to loopback.
    config["experimental"] = {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(shellPort)}}}};

    Json data;
    data["result"] = 1;
    // The client gets result 0 next time if it sends this value back and the line's version has
    // not moved.
    data["version"] = line.configVersion;
    data["singBoxConfig"] = config;
    return data;
}

Json Devserver::userClientConfig(Call &c)
{
    const AccountSeed *a = account(c.session->username);
    // An account's own setting replaces the general one as a whole; the fields are not merged.
    const AppRunCheck &check = a->appRunCheck ? *a->appRunCheck : m_seed.appRunCheck;
    return {{"appRunCheckConfig", {{"enable", check.enable}, {"processName", check.processName}}}};
}

// Works without a session too: account is then null, while username is whatever the client sent.
// The required fields are read before any file is written, so an incomplete upload leaves nothing
// behind.
Json Devserver::uploadLog(Call &c)
{
    const Json &b = bodyObject(c.body);
    Json stored;
    const std::int64_t now = clock::nowMs();
    stored["receivedAt"] = isoUtc(now);
    stored["account"] = c.session ? Json(c.session->username) : Json(nullptr);
    for (const char *k : {"version", "osType", "clientId", "osDetail", "username"})
        stored[k] = needString(b, k);
    const std::string logStr = needString(b, "logStr");
    stored["logStr"] = logStr;
    // File names come from the server's own clock and counter, never from
    // what the client sent.
    std::string stamp = isoUtc(now);
    // Keeps the stamp usable as a file name: "12:30:05.123" becomes "12-30-05-123".
    for (char &ch : stamp)
        if (ch == ':' || ch == '.')
            ch = '-';
    // The counter separates two uploads that arrive in the same millisecond.
    const std::string id = stamp + "-" + std::to_string(++m_uploadCount);
    const std::string base = dataPath("uploads/" + id);
    // The .json holds the details and the log text, the .log the text alone; mode 0600 limits both
    // to the owner.
    writeFileAtomic(base + ".json", stored.dump(2, ' ', false, Json::error_handler_t::replace) + "\n", 0600);
    writeFileAtomic(base + ".log", logStr, 0600);
    log::line("backend", "log upload stored: " + base + ".log (" + std::to_string(logStr.size()) + " bytes)");
    return {{"id", id}};
}

Json Devserver::versionCheck(Call &c)
{
    c.needParam("osType");
    const std::string version = c.needParam("version");
    c.needParam("systemISA");
    c.needParam("systemVersion");
    const auto &vc = m_seed.versionCheck;
    // A client that already has lastVersion gets "none" whatever mode the seed sets.
    const std::string mode = version == vc.lastVersion ? "none" : vc.mode;
    Json data;
    // enable is false only for "forced", which also sets notify. For "none" enable is true, notify
    // is false, the client's own version is echoed and the texts and the URL stay empty.
    data["enable"] = mode != "forced";
    data["notify"] = mode != "none";
    data["lastVersion"] = mode == "none" ? version : vc.lastVersion;
    data["content"] = mode == "none" ? std::string() : vc.content;
    data["contentEn"] = mode == "none" ? std::string() : vc.contentEn;
    data["fileUrl"] = mode == "none" ? std::string() : updateUrl(vc.archiveName);
    return data;
}

} // namespace devserver

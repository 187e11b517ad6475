/*
 * Reads the seed JSON into a Seed, filling in defaults and stopping at the first bad value with an
 * exception that names where it is. loadSeed walks the document with nested Reader objects, each
 * of which knows its own path. Tenants come before accounts, whose org names are checked as they
 * are read; references from orgs to accounts and from accounts to lines are checked once both
 * sides are loaded. Seed's lookup methods serve these checks and hand out pointers into its own
 * vectors.
 */
#include "Seed.h"

#include <regex>
#include <set>

namespace devserver {
namespace {

// Reads members of one seed object, naming the member's path in errors.
class Reader {
public:
    // Keeps a reference to `obj`, not a copy, so the parsed document must outlive each Reader made
    // from it.
    Reader(const Json &obj, std::string where) : m_obj(obj), m_where(std::move(where))
    {
        if (!m_obj.is_object())
            fail("", "must be an object");
    }

    // A bad port in the third line reads as seed.lines[2].port must be a whole number; an empty
    // key blames the object itself.
    [[noreturn]] void fail(const std::string &key, const std::string &what) const
    {
        throw std::runtime_error(m_where + (key.empty() ? "" : "." + key) + " " + what);
    }

    // An explicit null counts as absent, so it takes the default like a missing member.
    const Json *find(const char *key) const
    {
        const auto it = m_obj.find(key);
        return it == m_obj.end() || it->is_null() ? nullptr : &*it;
    }

    // `required` asks only for presence: an empty text passes.
    std::string text(const char *key, std::string fallback = {}, bool required = false) const
    {
        const Json *v = find(key);
        if (!v) {
            if (required)
                fail(key, "is missing");
            return fallback;
        }
        if (!v->is_string())
            fail(key, "must be a text");
        return v->get<std::string>();
    }

    // Both bounds are inclusive and are applied to given values only, not to the fallback. 3600.0
    // is refused, since JSON stores it as a floating-point number.
    long long integer(const char *key, long long fallback, long long min, long long max) const
    {
        const Json *v = find(key);
        if (!v)
            return fallback;
        if (!v->is_number_integer())
            fail(key, "must be a whole number");
        const long long n = v->get<long long>();
        if (n < min || n > max)
            fail(key, "must be between " + std::to_string(min) + " and " + std::to_string(max));
        return n;
    }

    bool flag(const char *key, bool fallback) const
    {
        const Json *v = find(key);
        if (!v)
            return fallback;
        if (!v->is_boolean())
            fail(key, "must be true or false");
        return v->get<bool>();
    }

    // A missing list and an empty one look the same here; callers that need to tell them apart
    // call find first.
    std::vector<std::string> texts(const char *key) const
    {
        std::vector<std::string> out;
        const Json *v = find(key);
        if (!v)
            return out;
        if (!v->is_array())
            fail(key, "must be a list of texts");
        for (const auto &e : *v) {
            if (!e.is_string())
                fail(key, "must be a list of texts");
            out.push_back(e.get<std::string>());
        }
        return out;
    }

    // A missing child reads as an empty object, so its members take their defaults. That object is
    // static because the returned Reader keeps a reference to it.
    Reader child(const char *key) const
    {
        const Json *v = find(key);
        static const Json empty = Json::object();
        return Reader(v ? *v : empty, m_where + "." + key);
    }

    // Every element must be an object, which Reader's constructor checks; the index in the path
    // counts from 0.
    std::vector<Reader> list(const char *key) const
    {
        std::vector<Reader> out;
        const Json *v = find(key);
        if (!v)
            return out;
        if (!v->is_array())
            fail(key, "must be a list");
        for (std::size_t i = 0; i < v->size(); ++i)
            out.emplace_back((*v)[i], m_where + "." + key + "[" + std::to_string(i) + "]");
        return out;
    }

    const std::string &where() const { return m_where; }

private:
    const Json &m_obj;
    std::string m_where;
};

// Turns a required HH:MM text into minutes since midnight: 08:30 gives 8 * 60 + 30 = 510. The
// range is 0 to 1439, as 24:00 does not match, and 8:30 fails for want of a leading zero.
int minuteOfDay(const Reader &r, const char *key)
{
    static const std::regex re("^([01][0-9]|2[0-3]):([0-5][0-9])$");
    const std::string t = r.text(key, {}, true);
    std::smatch m;
    if (!std::regex_match(t, m, re))
        r.fail(key, "must be HH:MM");
    return std::stoi(m[1]) * 60 + std::stoi(m[2]);
}

AppRunCheck readAppRunCheck(const Reader &r)
{
    return {r.flag("enable", false), r.text("processName")};
}

} // namespace

// Searches across all tenants by id alone, which is why loadSeed demands ids that are unique over
// the whole seed. The pointer stays valid only while the vectors are unchanged; null means not
// found.
const OrgSeed *Seed::org(const std::string &id) const
{
    for (const auto &t : tenants)
        for (const auto &o : t.orgs)
            if (o.id == id)
                return &o;
    return nullptr;
}

const TenantSeed *Seed::tenant(const std::string &code) const
{
    for (const auto &t : tenants)
        if (t.tenantCode == code)
            return &t;
    return nullptr;
}

const LineSeed *Seed::line(const std::string &sn) const
{
    for (const auto &l : lines)
        if (l.sn == sn)
            return &l;
    return nullptr;
}

// Returns a complete Seed or throws; no partial result reaches the caller.
Seed loadSeed(const std::string &path)
{
    Json doc;
    try {
        // Only JSON errors are reworded below, to add the path; an exception of another type from
        // readFile passes through as it is.
        doc = Json::parse(readFile(path));
    } catch (const Json::exception &e) {
        throw std::runtime_error(path + ": not valid JSON: " + e.what());
    }
    const Reader root(doc, "seed");
    Seed s;

    const Reader tokens = root.child("tokens");
    s.accessLifetime = tokens.integer("accessLifetimeSeconds", 3600, 1, 365LL * 24 * 3600);
    s.refreshLifetime = tokens.integer("refreshLifetimeSeconds", 7 * 24 * 3600, 1, 10 * 365LL * 24 * 3600);

    const Reader signIn = root.child("signIn");
    s.authKeyLifetime = signIn.integer("authKeyLifetimeSeconds", 600, 1, 24 * 3600);
    s.codeLifetime = signIn.integer("codeLifetimeSeconds", 300, 1, 24 * 3600);
    s.codesPerHour = static_cast<int>(signIn.integer("codesPerHour", 5, 0, 1000));
    s.fixedCode = signIn.text("fixedCode");

    const Reader messenger = root.child("messenger");
    s.redirectDomain = messenger.text("redirectDomain", "localhost");
    if (s.redirectDomain.empty() || s.redirectDomain == "127.0.0.1")
        messenger.fail("redirectDomain", "must be a host other than the one serving the QR pages (127.0.0.1)");
    s.autoScanMs = static_cast<int>(messenger.integer("autoScanMs", 0, 0, 600000));

    s.appRunCheck = readAppRunCheck(root.child("appRunCheck"));

    const Reader vc = root.child("versionCheck");
    s.versionCheck.mode = vc.text("mode", "none");
    if (s.versionCheck.mode != "none" && s.versionCheck.mode != "optional" && s.versionCheck.mode != "forced")
        vc.fail("mode", "must be none, optional or forced");
    s.versionCheck.lastVersion = vc.text("lastVersion", "27.0.0");
    s.versionCheck.content = vc.text("content");
    s.versionCheck.contentEn = vc.text("contentEn");
    // The default follows lastVersion, giving corvanet-27.0.0.zip when neither is set. It goes
    // through the same name check, so a version with a space in it is reported under archiveName.
    s.versionCheck.archiveName = vc.text("archiveName", "corvanet-" + s.versionCheck.lastVersion + ".zip");
    s.versionCheck.installerName = vc.text("installerName", "installer/corvanet.deb");
    static const std::regex safeName("^[A-Za-z0-9._-]+$");
    static const std::regex safePath("^[A-Za-z0-9._-]+(/[A-Za-z0-9._-]+)*$");
    if (!std::regex_match(s.versionCheck.archiveName, safeName))
        vc.fail("archiveName", "must be a plain file name (letters, digits, . _ -)");
    // The pattern rules out a leading slash and empty parts but allows dots, so two dots in a row
    // need a test of their own. That test also refuses a name such as a..b.
    if (!std::regex_match(s.versionCheck.installerName, safePath) ||
        s.versionCheck.installerName.find("..") != std::string::npos)
        vc.fail("installerName", "must be a relative path of plain names");
    s.versionCheck.fillerBytes = vc.integer("fillerBytes", 0, 0, 64LL * 1024 * 1024);
    // 0 turns pacing off, and updateDownload then sends the file in one go.
    s.versionCheck.bytesPerSecond = vc.integer("bytesPerSecond", 0, 0, 1LL << 40);

    std::set<std::string> orgIds;
    for (const auto &tr : root.list("tenants")) {
        TenantSeed t;
        t.tenantCode = tr.text("tenantCode", {}, true);
        t.name = tr.text("name");
        // Looked up first so that an absent limit stays unset and can be told from a limit of 0.
        if (tr.find("maxConnections"))
            t.maxConnections = static_cast<int>(tr.integer("maxConnections", 0, 0, 1000000));
        // Works because `t` has not been added to s.tenants yet; after the push_back it would find
        // itself.
        if (s.tenant(t.tenantCode))
            tr.fail("tenantCode", "repeats " + t.tenantCode);
        for (const auto &orr : tr.list("orgs")) {
            OrgSeed o;
            o.id = orr.text("id", {}, true);
            o.name = orr.text("name", {}, true);
            o.orgType = orr.text("orgType", "custom");
            o.channelType = orr.text("channelType");
            o.accountType = orr.text("accountType");
            o.qrUser = orr.text("qrUser");
            o.qrLoginCode = orr.integer("qrLoginCode", 0, 0, 1LL << 40);
            const Reader mfa = orr.child("mfa");
            o.mfaRequired = mfa.flag("required", false);
            o.mfaCode = mfa.text("code");
            // The code's form matters only when MFA is required; otherwise any text is accepted.
            if (o.mfaRequired && !std::regex_match(o.mfaCode, std::regex("^[0-9]{6}$")))
                mfa.fail("code", "must be six digits when required");
            if (o.orgType == "thirdParty" && o.channelType != "WX_PROVIDER" && o.channelType != "DINGTALK" &&
                o.channelType != "FEISHU")
                orr.fail("channelType", "must be WX_PROVIDER, DINGTALK or FEISHU for a thirdParty org");
            // insert reports false for an id already present. The set is declared outside the
            // tenant loop, so a repeat under another tenant is caught as well.
            if (!orgIds.insert(o.id).second)
                orr.fail("id", "repeats " + o.id);
            // Copied into the org so that one found through Seed::org still tells which tenant it
            // belongs to.
            o.tenantCode = t.tenantCode;
            t.orgs.push_back(std::move(o));
        }
        s.tenants.push_back(std::move(t));
    }

    std::set<std::string> names;
    for (const auto &ar : root.list("accounts")) {
        AccountSeed a;
        a.username = ar.text("username", {}, true);
        // No password and an empty password are different: the first leaves the field unset, and
        // the index page shows it as (none).
        if (ar.find("password"))
            a.password = ar.text("password");
        a.phone = ar.text("phone");
        a.email = ar.text("email");
        a.name = ar.text("name");
        a.orgs = ar.texts("orgs");
        if (a.orgs.empty())
            ar.fail("orgs", "must name at least one org");
        // Relies on s.tenants being complete, so the tenants loop has to stay ahead of this one.
        for (const auto &id : a.orgs)
            if (!s.org(id))
                ar.fail("orgs", "names the unknown org " + id);
        a.vpnUserName = ar.text("vpnUserName", a.username);
        a.vpnPassword = ar.text("vpnPassword", {}, true);
        a.customIdent = ar.text("customIdent");
        a.vpnStatus = ar.text("vpnStatus", "active");
        if (a.vpnStatus != "active" && a.vpnStatus != "disabled" && a.vpnStatus != "expired")
            ar.fail("vpnStatus", "must be active, disabled or expired");
        if (ar.find("maxConnections"))
            a.maxConnections = static_cast<int>(ar.integer("maxConnections", 0, 0, 1000000));
        // Keeps an absent list, which leaves the field unset, apart from an empty one; the check
        // of line names further down skips only the unset kind.
        if (ar.find("lines"))
            a.lines = ar.texts("lines");
        if (ar.find("appRunCheck"))
            a.appRunCheck = readAppRunCheck(ar.child("appRunCheck"));
        // Maps free-form step names to codes. Zero is refused, and step names are stored without
        // being checked.
        if (const Json *r = ar.find("refuse")) {
            if (!r->is_object())
                ar.fail("refuse", "must map step names to codes");
            for (auto it = r->begin(); it != r->end(); ++it) {
                if (!it.value().is_number_integer() || it.value().get<long long>() == 0)
                    ar.fail("refuse." + it.key(), "must be a non-zero whole number");
                a.refuse[it.key()] = it.value().get<long long>();
            }
        }
        a.note = ar.text("note");
        if (!names.insert(a.username).second)
            ar.fail("username", "repeats " + a.username);
        s.accounts.push_back(std::move(a));
    }
    // Has to wait until here, because orgs are read before the accounts their qrUser names.
    for (const auto &t : s.tenants)
        for (const auto &o : t.orgs)
            if (!o.qrUser.empty() && !names.count(o.qrUser))
                throw std::runtime_error("seed: org " + o.id + " names the unknown qrUser " + o.qrUser);

    std::set<std::string> sns;
    for (const auto &lr : root.list("lines")) {
        LineSeed l;
        l.sn = lr.text("sn", {}, true);
        l.area = lr.text("area");
        l.host = lr.text("host", "127.0.0.1");
        // The colon test drops IPv6 loopback addresses, leaving localhost and IPv4; the index page
        // puts the host in front of a colon and port without brackets.
        if (!isLoopbackHost(l.host) || l.host.find(':') != std::string::npos)
            lr.fail("host", "must be localhost or an IPv4 loopback address (127.x.x.x)");
        l.port = static_cast<int>(lr.integer("port", 0, 0, 65535));
        l.entryAddress = lr.text("entryAddress");
        l.entryName = lr.text("entryName");
        l.exports = lr.texts("exports");
        l.bandwidth = lr.text("bandwidth");
        l.remark = lr.text("remark");
        l.security = lr.text("security");
        l.udpPingPort = lr.text("udpPingPort");
        l.wgUdpPort = static_cast<int>(lr.integer("wgUdpPort", 51820, 1, 65535));
        l.configVersion = lr.integer("configVersion", 1, 1, 1LL << 40);
        l.ownCa = lr.flag("ownCa", false);
        l.authBusy = lr.flag("authBusy", false);
        l.allocateCode = lr.integer("allocateCode", 0, 0, 1LL << 40);
        l.latencyMs = static_cast<int>(lr.integer("latencyMs", 0, 0, 10000));
        l.sessionLifetimeSeconds = static_cast<int>(lr.integer("sessionLifetimeSeconds", 0, 0, 1 << 30));
        // Once the window is given, both ends are required. Their order is not checked: 22:00 to
        // 06:00 is stored as 1320 and 360.
        if (lr.find("connectWindow")) {
            const Reader w = lr.child("connectWindow");
            l.connectWindow = std::make_pair(minuteOfDay(w, "from"), minuteOfDay(w, "to"));
        }
        if (!sns.insert(l.sn).second)
            lr.fail("sn", "repeats " + l.sn);
        s.lines.push_back(std::move(l));
    }
    if (s.lines.empty())
        throw std::runtime_error("seed.lines must hold at least one line");
    // Accounts are read before lines, so their line names can be checked only now, against the
    // full set of sns.
    for (const auto &a : s.accounts)
        if (a.lines)
            for (const auto &sn : *a.lines)
                if (!sns.count(sn))
                    throw std::runtime_error("seed: account " + a.username + " names the unknown line " + sn);

    // Nothing is required in a record; missing members become empty texts.
    for (const auto &rr : root.list("records"))
        s.records.push_back({rr.text("time"), rr.text("osType"), rr.text("srcIp"), rr.text("describe")});
    return s;
}

} // namespace devserver

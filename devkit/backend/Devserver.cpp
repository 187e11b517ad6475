/*
 * Plays the Corvanet backend from seed data. The constructor merges the options into the seed,
 * prepare() creates the certificates, keys and signed update archive, and registerBackend()
 * connects the paths to their methods. API calls all pass through handle(), which deals with
 * faults, the required header, the body and the token, then runs the endpoint's method under
 * m_mutex and wraps its result or its Refusal in the envelope. Pages below /devkit bypass that
 * gate. prepare() must run before requests arrive, and the backend port must be known before any
 * address is built.
 */
#include "Devserver.h"

#include "Log.h"
#include "core/crypto/Scrambler.h"

#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <regex>
#include <sstream>

namespace devserver {
namespace {

constexpr const char *kJsonType = "application/json; charset=utf-8";

// httplib reads route patterns as regular expressions, so a literal path has to be escaped: "/a.b"
// becomes "/a\.b" and no longer matches "/axb". In the replacement, $& stands for the character
// found.
std::string regexEscape(const std::string &s)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

} // namespace

// A missing parameter and an empty one look the same to the caller; use needParam where the
// difference matters.
std::string Call::param(const char *name) const
{
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

// Refuses only when the parameter is absent. A present but empty value is returned as it is.
std::string Call::needParam(const char *name) const
{
    if (!req.has_param(name))
        refuse(400, std::string("参数错误: 缺少 ") + name);
    return req.get_param_value(name);
}

// Options win over the seed, and each has a value that means "not given". Later code can then read
// m_seed alone for these settings.
Devserver::Devserver(Options options, Seed seed) : m_options(std::move(options)), m_seed(std::move(seed))
{
    if (m_options.accessLifetime > 0)
        m_seed.accessLifetime = m_options.accessLifetime;
    // Zero is a real setting here and for the update rate, so only a negative number leaves the
    // seed's value in place. The access lifetime above has to be positive.
    if (m_options.messengerAutoScanMs >= 0)
        m_seed.autoScanMs = m_options.messengerAutoScanMs;
    if (m_options.updateRate >= 0)
        m_seed.versionCheck.bytesPerSecond = m_options.updateRate;
    if (!m_options.updateMode.empty())
        m_seed.versionCheck.mode = m_options.updateMode;
    // Accounts without a password get no entry, so a lookup in m_passwords must allow for a miss.
    for (const auto &a : m_seed.accounts)
        if (a.password)
            m_passwords[a.username] = *a.password;
    for (const auto &rule : m_options.faults)
        m_faults.set(rule);
    // m_lines runs parallel to m_seed.lines, and the same index means the same line throughout.
    // The WireGuard keys are new at each start, so keys handed out by an earlier run no longer
    // fit.
    m_lines.resize(m_seed.lines.size());
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        m_lines[i].port = m_seed.lines[i].port;
        m_lines[i].serverKeys = pki::x25519();
    }
}

std::string Devserver::dataPath(const std::string &name) const
{
    return m_options.dataDir + "/" + name;
}

std::string Devserver::updateMode() const
{
    return m_seed.versionCheck.mode;
}

// The order matters: each authority comes before the certificate it issues, and the signing key
// and updates folder before the package that needs them. Keys and certificates are kept in the
// data folder and reused when present, so a client set up for this devkit keeps working after a
// restart.
void Devserver::prepare()
{
    // Both server certificates get this one list of names. It includes the host of each line,
    // since a client checks the certificate against the host it connects to. addHost skips names
    // already listed.
    std::vector<std::string> hosts = {"localhost", "127.0.0.1", "::1"};
    auto addHost = [&hosts](const std::string &h) {
        if (std::find(hosts.begin(), hosts.end(), h) == hosts.end())
            hosts.push_back(h);
    };
    addHost(m_options.host);
    for (const auto &l : m_seed.lines)
        addHost(l.host);

    bool created = false;
    m_ca = pki::loadOrCreate(m_options.dataDir, "ca", "Corvanet devkit CA", nullptr, {}, &created);
    log::line("pki", std::string(created ? "created " : "reusing ") + m_ca.certPath);
    m_server = pki::loadOrCreate(m_options.dataDir, "server", "Corvanet devkit server", &m_ca, hosts, &created);
    log::line("pki", std::string(created ? "created " : "reusing ") + m_server.certPath);
    // The private lines hang on an authority of their own, apart from the backend's. A client can
    // check such a line only with the certificate that lineJson hands out.
    m_lineCa = pki::loadOrCreate(m_options.dataDir, "line-ca", "Corvanet devkit line CA", nullptr, {}, &created);
    log::line("pki", std::string(created ? "created " : "reusing ") + m_lineCa.certPath);
    m_lineServer =
        pki::loadOrCreate(m_options.dataDir, "line-server", "Corvanet devkit private line", &m_lineCa, hosts, &created);
    log::line("pki", std::string(created ? "created " : "reusing ") + m_lineServer.certPath);
    m_signingKey = pki::loadOrCreateSigningKey(m_options.dataDir);

    // Kept in the data folder so tokens survive a restart of the devserver.
    const std::string secretPath = dataPath("jwt-secret");
    std::string secret;
    try {
        secret = readFile(secretPath);
    } catch (const std::exception &) {
    }
    // An unreadable file leaves the secret empty, so missing and too short end up here alike.
    // randomHex(32) gives 64 characters, well over the minimum. A new secret makes all earlier
    // tokens fail, and mode 0600 keeps it to the owner.
    if (secret.size() < 32) {
        secret = randomHex(32);
        writeFileAtomic(secretPath, secret, 0600);
    }
    m_jwt = std::make_unique<Jwt>(secret);

    ::mkdir(dataPath("uploads").c_str(), 0700);
    ::mkdir(dataPath("updates").c_str(), 0755);
    // Stays last, because it signs with m_signingKey and writes into the updates folder made just
    // above.
    buildUpdatePackage();
}

// ---- update package ---------------------------------------------------------

void Devserver::buildUpdatePackage()
{
    // Builds the archive with notes, optional filler, the installer and its signature, then signs
    // the archive as a whole. It runs at each start and replaces the archive of the run before.
    const auto &vc = m_seed.versionCheck;
    // A package built by scripts/package.sh goes out under its own name, in
    // the folder the seed names; otherwise a small stand-in keeps starts fast.
    std::string installer;
    m_installerEntry = vc.installerName;
    if (!m_options.updatePackage.empty()) {
        installer = readFile(m_options.updatePackage);
        if (installer.empty())
            throw std::runtime_error("--update-package: " + m_options.updatePackage + " is empty");
        // Keeps the seed's folder and takes the file name from the option: with "/tmp/out/app.deb"
        // and the seed name "pkg/setup.run" the entry becomes "pkg/app.deb". If the seed name has
        // no folder, it is just "app.deb".
        const auto cut = m_options.updatePackage.rfind('/');
        const std::string base = cut == std::string::npos ? m_options.updatePackage : m_options.updatePackage.substr(cut + 1);
        const auto folder = vc.installerName.rfind('/');
        m_installerEntry = (folder == std::string::npos ? std::string() : vc.installerName.substr(0, folder + 1)) + base;
    } else {
        installer = "CORVANET TEST INSTALLER PACKAGE\nversion=" + vc.lastVersion +
                    "\nThis file stands in for the real installer package; it installs nothing.\n";
    }
    // This signature covers the installer alone, so it can still be checked after unpacking. The
    // one made at the end covers the zip file.
    const std::string installerSig = pki::signSha256(m_signingKey.get(), installer);
    const std::string notes = "Corvanet " + vc.lastVersion + "\n\n" + vc.content + "\n\n" + vc.contentEn + "\n";
    // Random bytes do not compress, so the download really grows by fillerBytes, long enough to
    // watch its progress.
    const std::string filler = randomBytes(static_cast<std::size_t>(vc.fillerBytes));

    const std::string archivePath = dataPath("updates/" + vc.archiveName);
    int err = 0;
    // ZIP_TRUNCATE drops the entries of an earlier archive; without it an installer with another
    // name would stay inside.
    zip_t *za = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        throw std::runtime_error("cannot create " + archivePath);
    auto add = [za](const std::string &name, const std::string &data, bool store) {
        // The last argument 0 tells libzip neither to copy nor to free the data. Each string
        // passed to add() must therefore stay alive and unchanged until zip_close, which is why
        // they are all locals of this method.
        zip_source_t *src = zip_source_buffer(za, data.data(), data.size(), 0);
        const zip_int64_t idx = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
        // libzip takes over the source only when the entry is added, so after a failure it has to
        // be freed here.
        if (idx < 0) {
            zip_source_free(src);
            throw std::runtime_error("cannot add " + name + " to the update archive");
        }
        if (store)
            zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    };
    // The signature comes last: its name holds the package ending too, and
    // the client must still take the package, not the entry listed last.
    add("release-notes.txt", notes, false);
    if (!filler.empty())
        add("assets/filler.bin", filler, true);
    // Adds the folder as an entry of its own: for "pkg/app.deb" that is "pkg". A name without a
    // slash needs none.
    const auto slash = m_installerEntry.rfind('/');
    if (slash != std::string::npos)
        zip_dir_add(za, m_installerEntry.substr(0, slash).c_str(), ZIP_FL_ENC_UTF_8);
    add(m_installerEntry, installer, false);
    add(m_installerEntry + ".sig", installerSig, true);
    // The entries are read and written only now. If that fails the archive stays open and must be
    // discarded, and the error text is copied first because it belongs to the archive.
    if (zip_close(za) != 0) {
        const std::string why = zip_strerror(za);
        zip_discard(za);
        throw std::runtime_error("cannot write " + archivePath + ": " + why);
    }
    // The final bytes exist only after zip_close, so the file is read back to be signed.
    const std::string archive = readFile(archivePath);
    writeFileAtomic(archivePath + ".sig", pki::signSha256(m_signingKey.get(), archive));
    // The keys are the plain file names that updateUrl() puts at the end of a link; the values say
    // where the file lies and which content type it has.
    m_updateFiles[vc.archiveName] = {archivePath, "application/zip"};
    m_updateFiles[vc.archiveName + ".sig"] = {archivePath + ".sig", "application/octet-stream"};
}

std::string Devserver::backendOrigin() const
{
    const bool v6 = m_options.host.find(':') != std::string::npos;
    return "https://" + (v6 ? "[" + m_options.host + "]" : m_options.host) + ":" + std::to_string(m_backendPort);
}

std::string Devserver::updateUrl(const std::string &file) const
{
    return backendOrigin() + "/devkit/updates/" + file;
}

// ---- routing ----------------------------------------------------------------

void Devserver::route(httplib::Server &server, const std::string &method, const std::string &path, bool needsToken,
                      Handler handler)
{
    // Paths are given without the "/proxy" prefix. The method is remembered for the 405 answer in
    // registerBackend; the map holds one method per path, so routing a path twice would keep the
    // last one.
    const std::string full = "/proxy" + path;
    m_apiPaths[full] = method;
    auto fn = [this, needsToken, handler](const httplib::Request &req, httplib::Response &res) {
        handle(req, res, needsToken, handler);
    };
    const std::string pattern = regexEscape(full);
    // Anything other than GET or POST is registered as PUT, so a new method needs a branch of its
    // own.
    if (method == "GET")
        server.Get(pattern, fn);
    else if (method == "POST")
        server.Post(pattern, fn);
    else
        server.Put(pattern, fn);
}

// The gate for API calls. Checks run from cheap to costly, and a failure in any of them leaves
// through the same envelope as a refusal by the endpoint. Only the token check depends on the
// route.
void Devserver::handle(const httplib::Request &req, httplib::Response &res, bool needsToken, const Handler &handler)
{
    res.set_header("traceid", randomHex(8));
    // A fault stands in front of everything else, as a broken network or
    // proxy would; only WrongTypes needs the real answer.
    const std::optional<Faults::Rule> fault = m_faults.take(req.path, "");
    if (fault && fault->kind != FaultKind::WrongTypes) {
        log::line("fault", std::string(faultName(fault->kind)) + " on " + req.path);
        serveFault(*fault, req, res, redirectOrigin());
        return;
    }
    Json envelope;
    int status = 200;
    try {
        // Sends 403 as HTTP status and as code. The refuse() helpers would answer with HTTP 200.
        if (req.get_header_value("AuthApp") != "nms_app")
            throw Refusal(403, "请求头 AuthApp 缺失或错误", 403);
        Call call{req, Json(), std::nullopt};
        if (!req.body.empty()) {
            // With exceptions turned off, bad JSON comes back as a discarded value and becomes a
            // refusal instead of a 500. An empty body is allowed and leaves call.body null.
            call.body = Json::parse(req.body, nullptr, false);
            if (call.body.is_discarded())
                refuse(400, "参数错误: 请求体不是JSON");
        }
        // Held while the session is read and the endpoint runs, so endpoint methods can use the
        // shared maps without locking. A slow one holds up other API calls and also the access
        // servers, which take the same mutex.
        std::lock_guard lock(m_mutex);
        // Looked up on public routes too, so an endpoint there can still tell who is calling. A
        // bad token is an error only where needsToken is set.
        call.session = sessionFrom(req);
        if (needsToken && !call.session)
            throw Refusal(401, "登录失效", 401);
        Json data = handler(call);
        envelope = {{"code", 0}, {"msg", "success"}, {"data", std::move(data)}};
    } catch (const Refusal &r) {
        // Refusal is derived from std::exception and has to be caught first, or its code and
        // status would be lost.
        status = r.status;
        envelope = {{"code", r.code}, {"msg", r.msg}, {"data", nullptr}};
    } catch (const std::exception &e) {
        status = 500;
        envelope = {{"code", 500}, {"msg", std::string("服务器内部错误: ") + e.what()}, {"data", nullptr}};
        log::line("backend", std::string("internal error: ") + e.what());
    }
    if (fault) {
        // The real code is noted first; scrambleTypes then works on the finished envelope, errors
        // included.
        m_faults.noteInnerCode(req.path, "", envelope.value("code", -1LL));
        log::line("fault", std::string(faultName(fault->kind)) + " on " + req.path);
        envelope = scrambleTypes(envelope);
    }
    res.status = status;
    res.set_content(envelope.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

std::string Devserver::redirectOrigin() const
{
    // Another host name for the same listener: another origin for the client.
    return "https://localhost:" + std::to_string(m_backendPort);
}

void Devserver::redirected(const httplib::Request &req, httplib::Response &res)
{
    // Reached only by a client that followed a Redirect fault to another host.
    m_faults.countRedirectHit();
    log::line("fault", "redirect followed to " + req.path);
    res.set_content(Json({{"code", 0}, {"msg", "success"}, {"data", {{"redirected", true}}}}).dump(), kJsonType);
}

// Returns nothing for any token that is missing, forged, expired, revoked or unknown to the seed,
// without saying which; handle() decides whether that matters. Reads m_revokedBefore, so it is
// called with m_mutex held.
std::optional<Session> Devserver::sessionFrom(const httplib::Request &req)
{
    const std::string cookie = req.get_header_value("cookie");
    std::string token;
    std::size_t pos = 0;
    // Splits the header at semicolons and drops leading spaces: "a=1; access_token=xyz" gives the
    // parts "a=1" and "access_token=xyz". The length of "access_token=" is 13, so the rest is the
    // token. If the name appears twice, the last one counts.
    while (pos < cookie.size()) {
        std::size_t end = cookie.find(';', pos);
        if (end == std::string::npos)
            end = cookie.size();
        std::string part = cookie.substr(pos, end - pos);
        part.erase(0, part.find_first_not_of(' '));
        if (part.rfind("access_token=", 0) == 0)
            token = part.substr(13);
        pos = end + 1;
    }
    if (token.empty())
        return std::nullopt;
    const auto claims = m_jwt->verify(token);
    if (!claims)
        return std::nullopt;
    const Json &c = *claims;
    // The number checks come before the values are read, since reading another type would throw. A
    // token ends at exp itself: with exp 1000 it works at second 999 and not at 1000. The movable
    // clock is used, so tests can let tokens expire.
    if (c.value("typ", "") != "access" || !c.contains("exp") || !c["exp"].is_number_integer() ||
        c["exp"].get<std::int64_t>() <= clock::nowSec() || !c.contains("iat") || !c["iat"].is_number_integer())
        return std::nullopt;
    Session s{c.value("sub", ""), c.value("org", ""), c.value("tenant", ""), c.value("sid", "")};
    // The secret outlives a restart but the seed may have changed, so a genuine token can name an
    // account or organisation that is no longer there.
    if (!account(s.username) || !m_seed.org(s.orgId))
        return std::nullopt;
    // Revoking works per user through a time mark: with a mark of 1000, a token issued at 999 is
    // refused and one issued at 1000 is accepted.
    const auto revoked = m_revokedBefore.find(s.username);
    if (revoked != m_revokedBefore.end() && c["iat"].get<std::int64_t>() < revoked->second)
        return std::nullopt;
    return s;
}

void Devserver::registerBackend(httplib::Server &s)
{
    // Turns a member function into the Handler that route() expects. It captures this, so the
    // Devserver must outlive the server.
    auto bind = [this](Json (Devserver::*fn)(Call &)) { return [this, fn](Call &c) { return (this->*fn)(c); }; };
    const std::string mk = "/maxkey/maxkey";
    const std::string entrance = mk + "/api/org_entrance/public/";
    route(s, "POST", mk + "/authz/oauth/v20/lk_token", false, bind(&Devserver::refreshToken));
    route(s, "POST", entrance + "loginV3", false, bind(&Devserver::preLogin));
    route(s, "POST", entrance + "loginV3_check_tenant", false, bind(&Devserver::checkTenant));
    route(s, "POST", entrance + "loginV3_check_mfa", false, bind(&Devserver::checkMfa));
    route(s, "POST", entrance + "loginV3_confirm_org", false, bind(&Devserver::confirmOrg));
    route(s, "POST", entrance + "loginV3_verify_mfa", false, bind(&Devserver::verifyMfa));
    route(s, "GET", mk + "/api/org/public/getByTenantCode", false, bind(&Devserver::tenantLookup));
    route(s, "GET", mk + "/api/social/public/qrlogin/get_key", false, bind(&Devserver::qrGetKey));
    route(s, "POST", mk + "/api/social/public/qrlogin/callback", false, bind(&Devserver::qrCallback));
    route(s, "POST", "/message/api/sms/out/app/sendMessage", false, bind(&Devserver::sendMessage));
    // From here the routes ask for a token, apart from the two public ones at the end.
    route(s, "GET", "/vostra/api/vpn-users/serverInfo", true, bind(&Devserver::profile));
    route(s, "PUT", "/vostra/api/vpn-users/client/changePassword", true, bind(&Devserver::changePassword));
    route(s, "PUT", "/vostra/api/vpn-users/client/changePasswordByCode", true, bind(&Devserver::changePasswordByCode));
    route(s, "GET", "/vostra/api/vpn-users/client/auth/getEnableVpnConfig", true, bind(&Devserver::serverList));
    route(s, "GET", "/vostra/api/vpn-users/client/auth/getConnectCount", true, bind(&Devserver::connectCount));
    route(s, "GET", "/vostra/api/vpn-point-stats/client/getAccountRecord", true, bind(&Devserver::accountRecords));
    route(s, "POST", "/vostra/api/v1/config/sync", true, bind(&Devserver::configSync));
    route(s, "GET", "/vostra/api/v1/config/user-client", true, bind(&Devserver::userClientConfig));
    // Below "public/", but the client attaches its token; it is recorded when valid.
    route(s, "POST", "/vostra/api/vpn-client-logs/public/upClientLog", false, bind(&Devserver::uploadLog));
    route(s, "GET", "/vostra/api/app-ver-settings/public/check/v1", false, bind(&Devserver::versionCheck));

    // Answers API paths that no route took. A known path with the wrong method gets 405 and the
    // expected method, anything else 404. Faults are tried here too, so they also work on paths
    // without an endpoint.
    auto unknown = [this](const httplib::Request &req, httplib::Response &res) {
        if (const std::optional<Faults::Rule> fault = m_faults.take(req.path, "");
            fault && fault->kind != FaultKind::WrongTypes) {
            log::line("fault", std::string(faultName(fault->kind)) + " on " + req.path);
            serveFault(*fault, req, res, redirectOrigin());
            return;
        }
        const auto it = m_apiPaths.find(req.path);
        Json env;
        if (it != m_apiPaths.end()) {
            res.status = 405;
            env = {{"code", 405}, {"msg", "请求方法错误: 应为 " + it->second}, {"data", nullptr}};
        } else {
            res.status = 404;
            env = {{"code", 404}, {"msg", "接口不存在: " + req.path}, {"data", nullptr}};
        }
        res.set_content(env.dump(), kJsonType);
    };
    // httplib tries patterns in the order they were added, so these must come after the routes
    // above or they would swallow them.
    s.Get("/proxy/.*", unknown);
    s.Post("/proxy/.*", unknown);
    s.Put("/proxy/.*", unknown);
    s.Delete("/proxy/.*", unknown);

    // Pages receive the raw request and response. They get no header or token check, no envelope
    // and, unlike API endpoints, no lock from handle().
    auto page = [this](void (Devserver::*fn)(const httplib::Request &, httplib::Response &)) {
        return [this, fn](const httplib::Request &req, httplib::Response &res) { (this->*fn)(req, res); };
    };
    s.Get("/", page(&Devserver::indexPage));
    // Matches /private, /private/, /private/en and /private/en/, and nothing longer.
    s.Get("/private(/|/en/?)?", page(&Devserver::privacyPage));
    s.Get("/devkit/messenger/login", page(&Devserver::messengerLogin));
    s.Get("/devkit/messenger/scan", page(&Devserver::messengerScan));
    s.Get("/devkit/messenger/callback", page(&Devserver::messengerCallback));
    // The name may not contain a slash, so a request cannot leave this one level. An archiveName
    // with other characters, such as a space, would not be reachable.
    s.Get("/devkit/updates/([A-Za-z0-9._-]+)", page(&Devserver::updateDownload));
    s.Get("/devkit/admin/([a-z]+)", page(&Devserver::admin));
    s.Post("/devkit/admin/([a-z]+)", page(&Devserver::admin));
    s.Get("/devkit/redirected/.*", page(&Devserver::redirected));
    s.Post("/devkit/redirected/.*", page(&Devserver::redirected));
    s.Put("/devkit/redirected/.*", page(&Devserver::redirected));

    // Meant for pages, since handle() already catches its own exceptions. The cause goes to the
    // log only; the client gets a general message.
    s.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        log::line("backend", "internal error: " + what);
        res.status = 500;
        res.set_content(Json({{"code", 500}, {"msg", "服务器内部错误"}, {"data", nullptr}}).dump(), kJsonType);
    });
    s.set_logger([](const httplib::Request &req, const httplib::Response &res) { log::request("backend", req, res); });
    // 32 MiB; httplib refuses a larger body before a handler sees it.
    s.set_payload_max_length(32u * 1024 * 1024);
}

// ---- helpers ------------------------------------------------------------------

const AccountSeed *Devserver::account(const std::string &username) const
{
    for (const auto &a : m_seed.accounts)
        if (a.username == username)
            return &a;
    return nullptr;
}

// Access servers know an account by its VPN user name, while sessions, records and passwords are
// kept under username. Use this to get from one to the other.
const AccountSeed *Devserver::accountByVpnUser(const std::string &vpnUserName) const
{
    for (const auto &a : m_seed.accounts)
        if (a.vpnUserName == vpnUserName)
            return &a;
    return nullptr;
}

// A set, so two organisations of one tenant count once: orgs in T1, T1 and T2 give {T1, T2}. Each
// id in the account must exist in the seed, because the lookup is used unchecked.
std::set<std::string> Devserver::tenantsOf(const AccountSeed &a) const
{
    std::set<std::string> out;
    for (const auto &id : a.orgs)
        out.insert(m_seed.org(id)->tenantCode);
    return out;
}

// No list means the account may use all lines; an empty list means none.
bool Devserver::mayUseLine(const AccountSeed &a, const LineSeed &l) const
{
    return !a.lines || std::find(a.lines->begin(), a.lines->end(), l.sn) != a.lines->end();
}

// Lets the seed make one account fail at a named step, such as "allocate" or "secondAuth", with a
// chosen code. Accounts without an entry for the step pass.
void Devserver::checkRefuse(const AccountSeed &a, const std::string &step) const
{
    const auto it = a.refuse.find(step);
    if (it != a.refuse.end())
        refuse(it->second);
}

// Only the name is scrambled, so a client can still read the id and the types directly. The
// accessAuthBaseVO field is there in both cases and is null unless the type is "thirdParty".
Json Devserver::orgJson(const OrgSeed &o, bool scrambled) const
{
    Json j;
    j["id"] = o.id;
    j["name"] = scrambled ? corvanet::scrambler::encodeStr(o.name) : o.name;
    j["orgType"] = o.orgType;
    j["accountType"] = o.accountType;
    j["tenantCode"] = o.tenantCode;
    if (o.orgType == "thirdParty")
        j["accessAuthBaseVO"] = {{"channelType", o.channelType}};
    else
        j["accessAuthBaseVO"] = nullptr;
    return j;
}

// Describes a line as the client receives it. caCertificate holds the PEM text itself, or an empty
// string for a line without its own authority, and wgPort goes out as text. The port is read from
// m_lines, not from the seed.
Json Devserver::lineJson(std::size_t i) const
{
    const LineSeed &l = m_seed.lines[i];
    Json j;
    j["area"] = l.area;
    j["server"] = l.host;
    j["bandwidth"] = l.bandwidth;
    j["remark"] = l.remark;
    j["sn"] = l.sn;
    j["security"] = l.security;
    j["caCertificate"] = l.ownCa ? m_lineCa.certPem : std::string();
    j["wgPort"] = std::to_string(m_lines[i].port);
    j["udpPingPort"] = l.udpPingPort;
    j["exports"] = l.exports;
    j["entryAddress"] = l.entryAddress;
    j["entryName"] = l.entryName;
    return j;
}

// ---- ready file and banner ----------------------------------------------------

std::string Devserver::startTunnelPeers()
{
    // A returned text means the start must fail, which happens only with --tunnel on. In other
    // modes a problem is just written to m_tunnelNote, which readyInfo() and banner() show, and
    // the result is empty.
    if (m_options.tunnel == "off") {
        m_tunnelNote = "real WireGuard peers off (--tunnel off): the stand-in core is used";
        return {};
    }
    if (const std::string why = TunnelPeers::unavailableReason(m_options.wireguardGo); !why.empty()) {
        m_tunnelNote = "no real WireGuard peers: " + why + "; the stand-in core is used";
        return m_options.tunnel == "on" ? m_tunnelNote : std::string();
    }
    // Filled in seed order, so the index of a line is also its index in TunnelPeers. The peers get
    // the private keys made in the constructor, whose public halves clients receive from allocate.
    std::vector<TunnelPeers::Line> lines;
    for (std::size_t i = 0; i < m_seed.lines.size(); ++i)
        lines.push_back({m_seed.lines[i].sn, m_seed.lines[i].wgUdpPort, m_lines[i].serverKeys.privateKey});
    auto peers = std::make_unique<TunnelPeers>();
    if (const std::string e = peers->start(lines, m_options.wireguardGo); !e.empty()) {
        m_tunnelNote = "no real WireGuard peers: " + e + "; the stand-in core is used";
        return m_options.tunnel == "on" ? m_tunnelNote : std::string();
    }
    // Handed over only after a successful start, so a half-started set of peers is never used for
    // sessions.
    m_tunnel = std::move(peers);
    m_tunnelNote = "real WireGuard peers: each line's page is served only through its tunnel";
    return {};
}

// Collects what another program needs to use this server. Call it after prepare() and
// startTunnelPeers() and once the ports are known, since it only copies their results.
Json Devserver::readyInfo() const
{
    Json j;
    j["pid"] = static_cast<long long>(::getpid());
    j["host"] = m_options.host;
    j["port"] = m_backendPort;
    j["apiHost"] = m_options.host + ":" + std::to_string(m_backendPort);
    j["baseUrl"] = backendOrigin() + "/proxy";
    j["dataDir"] = m_options.dataDir;
    j["caCertificate"] = m_ca.certPath;
    j["lineCaCertificate"] = m_lineCa.certPath;
    j["updateSigningPublicKey"] = dataPath("update-signing.pub.pem");
    j["updateArchive"] = dataPath("updates/" + m_seed.versionCheck.archiveName);
    j["updateUrl"] = updateUrl(m_seed.versionCheck.archiveName);
    j["updateInstaller"] = m_installerEntry;
    j["updatePackage"] = m_options.updatePackage;
    j["updateMode"] = m_seed.versionCheck.mode;
    j["uploadsDir"] = dataPath("uploads");
    j["outbox"] = dataPath("outbox.jsonl");
    Json lines = Json::array();
    for (std::size_t i = 0; i < m_seed.lines.size(); ++i) {
        const auto &l = m_seed.lines[i];
        // Here caCertificate is a file path, not PEM text as in lineJson. Lines without their own
        // authority point to the backend's.
        lines.push_back({{"sn", l.sn},
                         {"server", l.host},
                         {"port", m_lines[i].port},
                         {"ownCa", l.ownCa},
                         {"caCertificate", l.ownCa ? m_lineCa.certPath : m_ca.certPath}});
        // These three fields exist only with real peers, so a reader must first look at
        // tunnel.real or test for them.
        if (realTunnel()) {
            lines.back()["wgUdpPort"] = m_tunnel->udpPort(i);
            lines.back()["tunnelNetwork"] = TunnelPeers::network(i);
            lines.back()["tunnelPage"] = TunnelPeers::pageUrl(i);
        }
    }
    j["lines"] = lines;
    j["tunnel"] = {{"real", realTunnel()}, {"note", m_tunnelNote}};
    return j;
}

// The same facts as readyInfo(), laid out for a person at the terminal, so it has the same
// preconditions. The text has no final newline.
std::string Devserver::banner() const
{
    std::ostringstream out;
    out << "corvanet-devserver ready\n";
    out << "  API host      " << m_options.host << ":" << m_backendPort << "   (base " << backendOrigin()
        << "/proxy)\n";
    out << "  CA            " << m_ca.certPath << "\n";
    out << "  line CA       " << m_lineCa.certPath << "   (handed out as caCertificate)\n";
    out << "  update        mode " << m_seed.versionCheck.mode << ", " << updateUrl(m_seed.versionCheck.archiveName)
        << "\n  signing key   " << dataPath("update-signing.pub.pem") << "\n";
    out << "  lines:\n";
    for (std::size_t i = 0; i < m_seed.lines.size(); ++i) {
        const auto &l = m_seed.lines[i];
        out << "    " << l.sn << "  https://" << l.host << ":" << m_lines[i].port;
        if (l.ownCa)
            out << "  (own CA)";
        if (l.authBusy)
            out << "  (auth busy)";
        if (l.connectWindow)
            out << "  (connect window)";
        if (realTunnel())
            out << "  tunnel page " << TunnelPeers::pageUrl(i) << " (WireGuard on 127.0.0.1:" << m_tunnel->udpPort(i)
                << ")";
        out << "\n";
    }
    out << "  tunnel        " << m_tunnelNote << "\n";
    out << "  demo accounts (tenant codes in brackets):\n";
    for (const auto &a : m_seed.accounts) {
        std::string tenants;
        for (const auto &t : tenantsOf(a))
            tenants += (tenants.empty() ? "" : ",") + t;
        // Shows the password from the seed, not a later one from m_passwords.
        out << "    " << a.username << "  password " << (a.password ? *a.password : std::string("(none)")) << "  ["
            << tenants << "]";
        if (!a.note.empty())
            out << "  - " << a.note;
        out << "\n";
    }
    // Lists only organisations that ask for a second factor, so the block is absent when none
    // does.
    for (const auto &t : m_seed.tenants)
        for (const auto &o : t.orgs)
            if (o.mfaRequired)
                out << "  one-time password of org " << o.id << ": " << o.mfaCode << "\n";
    out << "  verification codes are printed in this log when sent.";
    return out.str();
}

} // namespace devserver

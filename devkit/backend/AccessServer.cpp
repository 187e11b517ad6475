// One access server per line: key allocation, session check, release and a
// plain answer on "/" for latency probes.
#include "Devserver.h"

#include "Log.h"

#include <httplib.h>

#include <chrono>
#include <thread>

namespace devserver {
namespace {

// An empty value counts as missing here, unlike in Call::needParam. The refusal is thrown, so
// callers can use the result without checking it, and it carries HTTP status 200 with code 400 in
// the envelope.
std::string need(const httplib::Request &req, const char *name)
{
    if (!req.has_param(name) || req.get_param_value(name).empty())
        refuse(400, std::string("缺少参数 ") + name);
    return req.get_param_value(name);
}

// Minutes run from midnight, with the start included and the end excluded. A window whose start is
// later than its end wraps past midnight: for {1320, 360}, minute 1380 is inside because it is at
// least 1320, minute 100 because it is below 360, and minute 360 is outside.
bool inWindow(const std::pair<int, int> &w, int minute)
{
    const auto [from, to] = w;
    if (from == to)
        return false; // an empty window: never open
    return from < to ? (minute >= from && minute < to) : (minute >= from || minute < to);
}

} // namespace

// The index i picks the same line in m_seed.lines and m_lines. The handlers outlive this call, so
// they hold copies of i and respond, and this object must outlive the server.
void Devserver::registerAccessServer(httplib::Server &s, std::size_t i)
{
    const std::string source = "line " + m_seed.lines[i].sn;
    // Every answer waits the line's simulated latency, then wraps the result
    // in the envelope.
    auto respond = [this, i](const httplib::Request &req, httplib::Response &res, const std::function<Json()> &fn) {
        const std::string &sn = m_seed.lines[i].sn;
        // The fault is looked up before any work, so a fault served here skips the latency and
        // never reaches the session code. WrongTypes goes on, because its answer is made from the
        // real one.
        const std::optional<Faults::Rule> fault = m_faults.take(req.path, sn);
        if (fault && fault->kind != FaultKind::WrongTypes) {
            log::line("line " + sn, std::string("fault ") + faultName(fault->kind) + " on " + req.path);
            serveFault(*fault, req, res, redirectOrigin());
            return;
        }
        // The wait comes before fn() takes m_mutex, so a slow line does not hold up the others. It
        // does keep one of this server's own threads busy.
        if (const int ms = m_seed.lines[i].latencyMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        Json env;
        res.status = 200;
        try {
            // fn() runs while the envelope is being built, so a throw leaves env to the handlers
            // below. Refusal must be caught before std::exception, its base class, or each refusal
            // would turn into a 500.
            env = {{"code", 0}, {"msg", "success"}, {"data", fn()}};
        } catch (const Refusal &r) {
            res.status = r.status;
            env = {{"code", r.code}, {"msg", r.msg}, {"data", nullptr}};
        } catch (const std::exception &e) {
            res.status = 500;
            env = {{"code", 500}, {"msg", std::string("internal error: ") + e.what()}, {"data", nullptr}};
        }
        // Only WrongTypes can still be set here. The code is noted before scrambleTypes replaces
        // the envelope it is read from.
        if (fault) {
            m_faults.noteInnerCode(req.path, sn, env.value("code", -1LL));
            log::line("line " + sn, std::string("fault ") + faultName(fault->kind) + " on " + req.path);
            env = scrambleTypes(env);
        }
        // This runs outside the try block. With the replace handler, bytes that are not valid
        // UTF-8 become replacement characters instead of making dump() throw.
        res.set_content(env.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json; charset=utf-8");
    };
    // The inner lambda may capture by reference because respond calls it before returning.
    s.Get("/allocate", [this, i, respond](const httplib::Request &req, httplib::Response &res) {
        respond(req, res, [&] { return allocate(i, req); });
    });
    s.Get("/secondAuth", [this, i, respond](const httplib::Request &req, httplib::Response &res) {
        respond(req, res, [&] { return secondAuth(i, req); });
    });
    s.Get("/release", [this, i, respond](const httplib::Request &req, httplib::Response &res) {
        respond(req, res, [&] { return release(i, req); });
    });
    s.Get("/", [this, i, respond](const httplib::Request &req, httplib::Response &res) {
        respond(req, res, [&]() -> Json { return {{"sn", m_seed.lines[i].sn}, {"time", isoUtc(clock::nowMs())}}; });
    });
    s.set_logger([source](const httplib::Request &req, const httplib::Response &res) { log::request(source, req, res); });
    // Each line has its own pool of four threads, so a crowded line cannot use up the threads of
    // another. httplib takes ownership of the pool.
    s.new_task_queue = [] { return new httplib::ThreadPool(4); };
}

// Returns the iterator after the erased entry, so a loop can go on while it removes. The peer goes
// first because its line and key are read from the entry. Callers hold m_mutex.
std::map<std::string, Devserver::Allocation>::iterator
Devserver::forgetAllocation(std::map<std::string, Allocation>::iterator it)
{
    // The session's keys stop working with it.
    if (realTunnel())
        m_tunnel->removeClient(it->second.line, it->second.clientPublicKey);
    return m_allocations.erase(it);
}

// Checks parameters first, then under m_mutex the line, the account, its right to the line, the
// connect window and the connection limits. A key pair and an address are made only once all of
// these pass. The order decides which code a client sees when several refusals apply.
Json Devserver::allocate(std::size_t i, const httplib::Request &req)
{
    const std::string username = need(req, "username");
    const std::string password = need(req, "password");
    const std::string deviceId = need(req, "device_id");
    if (need(req, "wg_id") != "wg0")
        refuse(400, "未知的 wg_id");
    std::lock_guard lock(m_mutex);
    const LineSeed &line = m_seed.lines[i];
    // A code set for the line wins over the account checks, so even a wrong password gets this
    // answer.
    if (line.allocateCode)
        refuse(line.allocateCode);
    const AccountSeed *a = accountByVpnUser(username);
    if (!a || a->vpnPassword != password || a->vpnStatus != "active")
        refuse(501);
    checkRefuse(*a, "allocate");
    if (!mayUseLine(*a, line))
        refuse(5111021);
    if (line.authBusy)
        refuse(5111018);
    // The minute comes from the movable server clock, so clock::advance can carry a test into or
    // out of the window.
    if (line.connectWindow && !inWindow(*line.connectWindow, localMinuteOfDay(clock::nowMs())))
        refuse(5111020);

    // A device that allocates again on the same line replaces its earlier
    // session (a client that crashed never released it).
    for (auto it = m_allocations.begin(); it != m_allocations.end();)
        it = it->second.line == i && it->second.username == a->username && it->second.deviceId == deviceId
                 ? forgetAllocation(it)
                 : std::next(it);

    // No value means no limit. The count covers the account's sessions on all lines. The device's
    // replaced session is already gone, so with a limit of 1 the same device can reconnect, while
    // a second device finds mine = 1 and is refused.
    if (a->maxConnections) {
        long long mine = 0;
        for (const auto &[id, alloc] : m_allocations)
            mine += alloc.username == a->username;
        if (mine >= *a->maxConnections)
            refuse(5111016);
    }
    for (const auto &tenantCode : tenantsOf(*a)) {
        const TenantSeed *t = m_seed.tenant(tenantCode);
        if (!t->maxConnections)
            continue;
        // One session counts once for each tenant its account belongs to, so an account in two
        // tenants uses up a place in both. The lookup can be dereferenced because the stored
        // usernames were copied from seed accounts.
        long long theirs = 0;
        for (const auto &[id, alloc] : m_allocations)
            theirs += tenantsOf(*account(alloc.username)).count(tenantCode);
        if (theirs >= *t->maxConnections)
            refuse(5111017);
    }

    LineRuntime &rt = m_lines[i];
    const pki::KeyPair client = pki::x25519();
    const unsigned n = rt.nextHost++ % 60000;
    Allocation alloc;
    alloc.sessionId = randomHex(16);
    alloc.line = i;
    alloc.username = a->username;
    alloc.deviceId = deviceId;
    alloc.clientPrivateKey = client.privateKey;
    alloc.clientPublicKey = client.publicKey;
    alloc.clientIp = "10." + std::to_string(100 + i % 150) + "." + std::to_string(n / 250) + "." +
                     std::to_string(n % 250 + 2);
    alloc.createdMs = clock::nowMs();
    // The peer is added before the session is stored, so a failure here leaves no session without
    // a working tunnel.
    if (realTunnel())
        if (const std::string e = m_tunnel->addClient(i, alloc.clientPublicKey, alloc.clientIp); !e.empty())
            refuse(500, "WireGuard peer: " + e);
    m_allocations[alloc.sessionId] = alloc;
    const auto os = m_lastOsType.find(a->username);
    m_liveRecords[a->username].push_back({isoUtc(alloc.createdMs), os == m_lastOsType.end() ? "" : os->second,
                                          req.remote_addr, "连接 " + line.sn});
    log::line("line " + line.sn, "allocated session " + alloc.sessionId + " for " + a->vpnUserName + " (" +
                                     alloc.clientIp + ")");

    Json data;
    data["session_id"] = alloc.sessionId;
    data["remote_ip"] = req.remote_addr;
    // The devserver makes the client's key pair and hands over the private half, together with the
    // line's public key. The peer added above holds the matching public half.
    data["client_private_key"] = client.privateKey;
    data["server_public_key"] = rt.serverKeys.publicKey;
    data["client_ip"] = alloc.clientIp;
    return data;
}

Json Devserver::secondAuth(std::size_t i, const httplib::Request &req)
{
    const std::string username = need(req, "username");
    const std::string password = need(req, "password");
    // The names differ from those of allocate and release: deviceID and sessionId here, device_id
    // and session_id there.
    const std::string deviceId = need(req, "deviceID");
    const std::string sessionId = need(req, "sessionId");
    if (need(req, "wg_id") != "wg0")
        refuse(400, "未知的 wg_id");
    std::lock_guard lock(m_mutex);
    const AccountSeed *a = accountByVpnUser(username);
    if (!a || a->vpnPassword != password || a->vpnStatus != "active")
        refuse(501);
    checkRefuse(*a, "secondAuth");
    const auto it = m_allocations.find(sessionId);
    // A session of another line, account or device gets the same answer as an unknown one.
    if (it == m_allocations.end() || it->second.line != i || it->second.username != a->username ||
        it->second.deviceId != deviceId)
        refuse(5111023);
    // Zero or less means sessions do not expire. The age counts from the allocation, and this
    // check does not renew it: with 60 seconds, 60000 ms still passes and 60001 ms is refused. The
    // LL factor keeps the product out of int range limits.
    const int lifetime = m_seed.lines[i].sessionLifetimeSeconds;
    if (lifetime > 0 && clock::nowMs() - it->second.createdMs > lifetime * 1000LL) {
        // An expired session is removed when this check meets it; until then it still counts
        // toward the limits in allocate.
        forgetAllocation(it);
        refuse(5111022);
    }
    return {{"session_id", sessionId}, {"valid", true}};
}

Json Devserver::release(std::size_t i, const httplib::Request &req)
{
    const std::string username = need(req, "username");
    const std::string deviceId = need(req, "device_id");
    const std::string sessionId = need(req, "session_id");
    if (need(req, "wg_id") != "wg0")
        refuse(400, "未知的 wg_id");
    std::lock_guard lock(m_mutex);
    const AccountSeed *a = accountByVpnUser(username);
    const auto it = m_allocations.find(sessionId);
    if (!a || it == m_allocations.end() || it->second.line != i || it->second.username != a->username ||
        it->second.deviceId != deviceId)
        refuse(5111023);
    // This invalidates the iterator, so the lines below use the request's own strings. A second
    // release of the same session finds nothing and is refused with 5111023.
    forgetAllocation(it);
    const auto os = m_lastOsType.find(a->username);
    m_liveRecords[a->username].push_back({isoUtc(clock::nowMs()), os == m_lastOsType.end() ? "" : os->second,
                                          req.remote_addr, "断开 " + m_seed.lines[i].sn});
    log::line("line " + m_seed.lines[i].sn, "released session " + sessionId);
    return {{"session_id", sessionId}};
}

} // namespace devserver

#pragma once

#include "Common.h"
#include "Faults.h"
#include "Jwt.h"
#include "Pki.h"
#include "Seed.h"
#include "TunnelPeers.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace devserver {

struct Options {
    std::string host = "127.0.0.1";
    int port = 18443;
    std::string dataDir = "devkit-data";
    std::string seedPath;
    std::string updateMode;        // overrides the seed's versionCheck.mode when set
    long long updateRate = -1;     // overrides versionCheck.bytesPerSecond when >= 0
    std::string updatePackage;     // a real package (scripts/package.sh) to ship in place of the stand-in
    long long accessLifetime = 0;  // overrides tokens.accessLifetimeSeconds when > 0
    int messengerAutoScanMs = -1;  // overrides messenger.autoScanMs when >= 0
    std::string tunnel = "auto";   // real WireGuard peers: auto (when root), on, off
    std::string wireguardGo = "/usr/bin/wireguard-go";
    std::vector<Faults::Rule> faults; // --fault, switched on from the start
};

// Who a valid access token belongs to.
struct Session {
    std::string username;
    std::string orgId;
    std::string tenantCode;
    std::string sid;
};

// A backend answer: "data" of the envelope, or a refusal thrown as Refusal.
struct Call {
    const httplib::Request &req;
    Json body;                      // parsed JSON body (null when there is none)
    std::optional<Session> session; // set for token-protected endpoints
    std::string param(const char *name) const;       // "" when absent
    std::string needParam(const char *name) const;   // refusal 400 when absent
};

class Devserver {
public:
    Devserver(Options options, Seed seed);
    ~Devserver();
    Devserver(const Devserver &) = delete;
    Devserver &operator=(const Devserver &) = delete;

    // Certificates, keys, secret and update package in the data folder.
    void prepare();

    // Real WireGuard peers for the lines (see TunnelPeers), as the tunnel
    // option says. "" when that went as asked, else why it did not ("on"
    // makes that fatal; "auto" goes on with the stand-in core's demo).
    std::string startTunnelPeers();
    bool realTunnel() const { return m_tunnel && m_tunnel->running(); }

    // Without real peers: one loopback UDP port per line that answers the
    // stand-in core's handshake (devkit/core/KeyTag.h) by the live sessions'
    // keys, and records every handshake. "" when every line has one.
    std::string startHandshakes();

    void registerBackend(httplib::Server &server);
    void registerAccessServer(httplib::Server &server, std::size_t lineIndex);

    // Set once the listeners are bound.
    void setBackendPort(int port) { m_backendPort = port; }
    void setLinePort(std::size_t lineIndex, int port) { m_lines.at(lineIndex).port = port; }

    const Options &options() const { return m_options; }
    const Seed &seed() const { return m_seed; }
    int backendPort() const { return m_backendPort; }
    int linePort(std::size_t i) const { return m_lines.at(i).port; }
    const pki::Identity &serverIdentity() const { return m_server; }
    const pki::Identity &lineIdentity(std::size_t i) const
    {
        return m_seed.lines.at(i).ownCa ? m_lineServer : m_server;
    }
    std::string dataPath(const std::string &name) const;

    // Fault rules per path (see Faults.h), set by --fault and the admin hook.
    Faults &faults() { return m_faults; }

    Json readyInfo() const;
    std::string banner() const;

private:
    using Handler = std::function<Json(Call &)>;
    void route(httplib::Server &server, const std::string &method, const std::string &path, bool needsToken,
               Handler handler);
    void handle(const httplib::Request &req, httplib::Response &res, bool needsToken, const Handler &handler);
    std::optional<Session> sessionFrom(const httplib::Request &req);

    // sign-in
    Json preLogin(Call &c);
    Json checkTenant(Call &c);
    Json checkMfa(Call &c);
    Json confirmOrg(Call &c);
    Json verifyMfa(Call &c);
    Json tenantLookup(Call &c);
    Json qrGetKey(Call &c);
    Json qrCallback(Call &c);
    Json sendMessage(Call &c);
    Json refreshToken(Call &c);
    // management
    Json profile(Call &c);
    Json changePassword(Call &c);
    Json changePasswordByCode(Call &c);
    Json serverList(Call &c);
    Json connectCount(Call &c);
    Json accountRecords(Call &c);
    Json configSync(Call &c);
    Json userClientConfig(Call &c);
    Json uploadLog(Call &c);
    Json versionCheck(Call &c);

    // pages outside the API
    void messengerLogin(const httplib::Request &req, httplib::Response &res);
    void messengerScan(const httplib::Request &req, httplib::Response &res);
    void messengerCallback(const httplib::Request &req, httplib::Response &res);
    void updateDownload(const httplib::Request &req, httplib::Response &res);
    void indexPage(const httplib::Request &req, httplib::Response &res);
    void privacyPage(const httplib::Request &req, httplib::Response &res);
    void admin(const httplib::Request &req, httplib::Response &res);
    void adminFault(const httplib::Request &req, httplib::Response &res);
    void redirected(const httplib::Request &req, httplib::Response &res);
    // Where a Redirect fault sends the client: the backend under another host name.
    std::string redirectOrigin() const;

    // access servers
    Json allocate(std::size_t line, const httplib::Request &req);
    Json secondAuth(std::size_t line, const httplib::Request &req);
    Json release(std::size_t line, const httplib::Request &req);

    // helpers (called with m_mutex held)
    const AccountSeed *account(const std::string &username) const;
    const AccountSeed *accountByVpnUser(const std::string &vpnUserName) const;
    std::set<std::string> tenantsOf(const AccountSeed &a) const;
    bool mayUseLine(const AccountSeed &a, const LineSeed &l) const;
    void checkRefuse(const AccountSeed &a, const std::string &step) const;
    Json orgJson(const OrgSeed &o, bool scrambled) const;
    Json issueTokens(const AccountSeed &a, const OrgSeed &o, const std::string &sid, bool snakeCase);
    std::string issueAuthKey(const AccountSeed &a, const std::string &typedName);
    void consumeCode(const std::string &to, int purpose, const std::string &code);
    Json lineJson(std::size_t i) const;
    std::string backendOrigin() const;
    std::string updateUrl(const std::string &file) const;
    void buildUpdatePackage();
    std::string updateMode() const;

    struct AuthKeyState {
        std::string account;
        std::string typedName;
        std::int64_t expiresMs = 0;
        std::string tenantCode; // set by the tenant check
    };
    struct MfaState {
        std::string authKey;
        std::string orgId;
        bool verified = false;
        std::int64_t expiresMs = 0;
        int failures = 0;
    };
    struct SentCode {
        std::string to;
        int purpose = 0;
        std::string code;
        std::int64_t sentMs = 0;
        bool used = false;
    };
    struct ReceiptState {
        std::string orgId;
        std::string channel;
        std::int64_t expiresMs = 0;
    };
    struct QrCodeState {
        std::string receipt;
        bool stranger = false;
        std::int64_t expiresMs = 0;
    };
    struct Allocation {
        std::string sessionId;
        std::size_t line = 0;
        std::string username;
        std::string deviceId;
        std::string clientPrivateKey;
        std::string clientPublicKey;
        std::string clientIp;
        std::int64_t createdMs = 0;
    };
    struct LineRuntime {
        int port = 0;
        pki::KeyPair serverKeys;
        unsigned nextHost = 0;
    };
    struct UpdateFile {
        std::string path;
        std::string contentType;
    };

    Options m_options;
    Seed m_seed;
    int m_backendPort = 0;
    pki::Identity m_ca;
    pki::Identity m_server;
    pki::Identity m_lineCa;
    pki::Identity m_lineServer;
    pki::Pkey m_signingKey;
    std::unique_ptr<Jwt> m_jwt;
    std::vector<LineRuntime> m_lines;
    std::unique_ptr<TunnelPeers> m_tunnel;
    std::string m_tunnelNote; // why there are no real peers
    std::map<std::string, UpdateFile> m_updateFiles; // served file name -> file
    std::string m_installerEntry; // the package's name inside the update archive
    std::map<std::string, std::string> m_apiPaths;     // "/proxy/..." -> method, for 405 answers
    Faults m_faults;

    // Drops an allocation (and its WireGuard peer); the next element.
    std::map<std::string, Allocation>::iterator forgetAllocation(std::map<std::string, Allocation>::iterator it);

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_passwords;      // username -> sign-in password
    std::map<std::string, std::int64_t> m_revokedBefore; // username -> tokens issued earlier are void
    std::map<std::string, std::string> m_lastOsType;
    std::map<std::string, AuthKeyState> m_authKeys;
    std::map<std::string, MfaState> m_mfaKeys;
    std::vector<SentCode> m_outbox;
    std::map<std::string, ReceiptState> m_receipts;
    std::map<std::string, QrCodeState> m_qrCodes;
    std::set<std::string> m_usedRefresh; // rotated refresh tokens (by "jti")
    std::map<std::string, Allocation> m_allocations;

    // The stand-in handshake (Handshakes.cpp).
    struct Handshake {
        std::string sn;
        std::string sessionId; // "" for a key of no live session
        std::int64_t atMs = 0;
    };
    void serveHandshakes();
    void answerHandshake(std::size_t line, int fd);
    int handshakePort(std::size_t line) const; // 0 without one
    std::vector<int> m_handshakeFds;           // per line, -1 without one
    std::vector<int> m_handshakePorts;
    int m_handshakeWake[2] = {-1, -1};
    std::thread m_handshakeThread;
    std::vector<Handshake> m_handshakes;       // guarded by m_mutex
    std::map<std::string, std::vector<RecordSeed>> m_liveRecords;
    unsigned m_uploadCount = 0;
};

} // namespace devserver

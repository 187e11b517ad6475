#pragma once

#include "Common.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

struct AppRunCheck {
    bool enable = false;
    std::string processName;
};

struct OrgSeed {
    std::string id;
    std::string name;
    std::string orgType;     // "custom", "thirdParty", ...
    std::string channelType; // messenger of a "thirdParty" org
    std::string accountType;
    bool mfaRequired = false;
    std::string mfaCode;
    std::string qrUser;        // account signed in by this org's messenger
    long long qrLoginCode = 0; // non-zero: the code exchange is refused with it
    std::string tenantCode;    // filled from the enclosing tenant
};

struct TenantSeed {
    std::string tenantCode;
    std::string name;
    std::optional<int> maxConnections; // active allocations of all members
    std::vector<OrgSeed> orgs;
};

struct AccountSeed {
    std::string username;
    std::optional<std::string> password; // none: no password sign-in
    std::string phone;
    std::string email;
    std::string name;
    std::vector<std::string> orgs;
    std::string vpnUserName;
    std::string vpnPassword;
    std::string customIdent;
    std::string vpnStatus = "active"; // "active", "disabled", "expired"
    std::optional<int> maxConnections;
    std::optional<std::vector<std::string>> lines; // none: every line
    std::optional<AppRunCheck> appRunCheck;
    std::map<std::string, long long> refuse; // step name -> refusal code
    std::string note;
};

struct LineSeed {
    std::string sn;
    std::string area;
    std::string host;
    int port = 0;
    std::string entryAddress;
    std::string entryName;
    std::vector<std::string> exports;
    std::string bandwidth;
    std::string remark;
    std::string security;
    std::string udpPingPort;
    int wgUdpPort = 51820;
    long long configVersion = 1;
    bool ownCa = false;
    bool authBusy = false;
    long long allocateCode = 0;
    int latencyMs = 0;
    int sessionLifetimeSeconds = 0;
    std::optional<std::pair<int, int>> connectWindow; // minutes of the day [from, to)
};

struct RecordSeed {
    std::string time;
    std::string osType;
    std::string srcIp;
    std::string describe;
};

struct VersionCheckSeed {
    std::string mode = "none"; // "none", "optional", "forced"
    std::string lastVersion;
    std::string content;
    std::string contentEn;
    std::string archiveName;
    std::string installerName;
    long long fillerBytes = 0;
    long long bytesPerSecond = 0;
};

struct Seed {
    long long accessLifetime = 3600;
    long long refreshLifetime = 7 * 24 * 3600;
    long long authKeyLifetime = 600;
    long long codeLifetime = 300;
    int codesPerHour = 5;
    std::string fixedCode;
    std::string redirectDomain = "localhost";
    int autoScanMs = 0;
    AppRunCheck appRunCheck;
    VersionCheckSeed versionCheck;
    std::vector<TenantSeed> tenants;
    std::vector<AccountSeed> accounts;
    std::vector<LineSeed> lines;
    std::vector<RecordSeed> records;

    const OrgSeed *org(const std::string &id) const;
    const TenantSeed *tenant(const std::string &code) const;
    const LineSeed *line(const std::string &sn) const;
};

// Reads and checks the seed; throws std::runtime_error naming the member.
Seed loadSeed(const std::string &path);

} // namespace devserver

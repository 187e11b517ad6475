#pragma once
// Pointing the desktop's proxy setting at the local proxy while a system-proxy
// tunnel runs, and putting the previous setting back afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tunnel::core {

class SystemProxy {
public:
    virtual ~SystemProxy() = default;
    // Points the desktop at host:port; returns the line for the driver's log.
    virtual std::string apply(const std::string &host, std::uint16_t port) = 0;
    // Puts back what apply() replaced; returns the line for the log, or "".
    virtual std::string restore() = 0;
};

// The GNOME desktop's proxy setting (GSettings schema org.gnome.system.proxy
// and its children http, https and socks), which most Linux desktops and
// browsers follow. Where the schema is not installed, apply() changes nothing
// and says so.
std::unique_ptr<SystemProxy> makeDesktopSystemProxy(std::string schemaId = "org.gnome.system.proxy");

// The values that apply() changes, as stored under a schema of that layout.
struct DesktopProxyValues {
    std::string mode; // "none", "manual" or "auto"
    std::string httpHost;
    int httpPort = 0;
    std::string httpsHost;
    int httpsPort = 0;
    std::string socksHost;
    int socksPort = 0;
    bool operator==(const DesktopProxyValues &) const = default;
};

std::optional<DesktopProxyValues> readDesktopProxy(const std::string &schemaId);
bool writeDesktopProxy(const std::string &schemaId, const DesktopProxyValues &values);

} // namespace tunnel::core

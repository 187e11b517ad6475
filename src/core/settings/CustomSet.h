#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

namespace corvanet {

class PreferenceStore;
class SystemPaths;

// The advanced settings: one in-memory copy of each, loaded once at start,
// changed only through setVal, and the system-proxy flag file kept in step.
class CustomSet {
public:
    CustomSet(PreferenceStore &prefs, const SystemPaths &paths);

    void init();
    // key: one of the eight SPKey_CUSTOM* keys; value: text or bool.
    void setVal(const QString &key, const QVariant &value);
    // Brings the flag file in line with isProxy. Failures are printed, never thrown.
    void updateSystemProxyFlag();
    // Path of the flag file, when USERPROFILE is set.
    std::optional<QString> systemProxyFlagPath() const;

    QString udpPingSize = QStringLiteral("200");
    QString udpPingInterval = QStringLiteral("2");
    QString configTemp;
    QString apiBaseUrl;
    bool showServerListPing = false;
    bool isProxy = false;
    QString proxyPort = QStringLiteral("2080");
    bool isProxyRouteTable = true;

private:
    PreferenceStore &m_prefs;
    const SystemPaths &m_paths;
};

// First start-up routine of the root view.
void useCustomSetInit(CustomSet &customSet);

} // namespace corvanet

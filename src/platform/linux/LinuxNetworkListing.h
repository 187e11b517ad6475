#pragma once

#include "platform/NetworkListing.h"

#include <QStringList>

namespace corvanet {

// Linux has no single command for what "ipconfig /all" prints, so the listing is
// the output of "ip addr show" (interfaces and addresses) followed by the DNS
// servers: the output of "resolvectl dns" where systemd-resolved answers, else
// the lines of /etc/resolv.conf. Commands run directly, never through a shell.
// Only the "ip" command decides success; the DNS part is best effort.
class LinuxNetworkListing final : public NetworkListing {
public:
    explicit LinuxNetworkListing(QString ipProgram = QStringLiteral("ip"),
                                 QString resolvectlProgram = QStringLiteral("resolvectl"),
                                 QString resolvConfPath = QStringLiteral("/etc/resolv.conf"));

    QCoro::Task<std::optional<QString>> listNetworkConfiguration() override;

private:
    QString m_ip;
    QString m_resolvectl;
    QString m_resolvConf;
};

} // namespace corvanet

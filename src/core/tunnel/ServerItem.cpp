/*
 * Carries one server record between JSON, the struct and display text. Reading and writing name
 * the same twelve keys, so a field added to one side only is lost on a round trip. Every value is
 * text, ports included, except the exports list.
 */
#include "core/tunnel/ServerItem.h"

#include "core/tunnel/RecordJson.h"

namespace corvanet {

ServerItem ServerItem::fromJson(const Json &json)
{
    using namespace recordjson;
    requireObject(json, "ServerItem");
    ServerItem s;
    s.area = text(json, "area");
    s.server = text(json, "server");
    s.bandwidth = text(json, "bandwidth");
    s.remark = text(json, "remark");
    s.sn = text(json, "sn");
    s.security = text(json, "security");
    s.caCertificate = text(json, "caCertificate");
    s.wgPort = text(json, "wgPort");
    s.udpPingPort = text(json, "udpPingPort");
    s.exports = textList(json, "exports");
    s.entryAddress = text(json, "entryAddress");
    s.entryName = text(json, "entryName");
    return s;
}

Json ServerItem::toJson() const
{
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    Json exportsJson = Json::array();
    for (const QString &e : exports)
        exportsJson.push_back(ss(e));
    return Json{{"area", ss(area)},
                {"server", ss(server)},
                {"bandwidth", ss(bandwidth)},
                {"remark", ss(remark)},
                {"sn", ss(sn)},
                {"security", ss(security)},
                {"caCertificate", ss(caCertificate)},
                {"wgPort", ss(wgPort)},
                {"udpPingPort", ss(udpPingPort)},
                {"exports", exportsJson},
                {"entryAddress", ss(entryAddress)},
                {"entryName", ss(entryName)}};
}

QString ServerItem::toString() const
{
    // Values go in unescaped, so this text is for reading and cannot be parsed back reliably.
    return QStringLiteral("ServerItem(area: ") + area + QStringLiteral(", server: ") + server
           + QStringLiteral(", bandwidth: ") + bandwidth + QStringLiteral(", remark: ") + remark
           + QStringLiteral(", sn: ") + sn + QStringLiteral(", security: ") + security
           + QStringLiteral(", caCertificate: ") + caCertificate + QStringLiteral(", wgPort: ") + wgPort
           + QStringLiteral(", udpPingPort: ") + udpPingPort + QStringLiteral(", exports: [")
           + exports.join(QStringLiteral(", ")) + QStringLiteral("], entryAddress: ") + entryAddress
           + QStringLiteral(", entryName: ") + entryName + QStringLiteral(")");
}

QString ServerItem::label() const
{
    // The two parts are joined without a separator: address "a1" and name "b" show as "a1b". One
    // filled part is enough to replace the area; with both empty and area "North" the label is
    // "North".
    const QString entry = entryAddress + entryName;
    return entry.isEmpty() ? area : entry;
}

} // namespace corvanet

/*
 * Fetches or receives organization entries, brings both kinds into one shape with normalise and
 * publishes the result through m_items and changed(). A lookup starts from tenantCode, which must
 * be filled beforehand; entries from a login answer skip the request and the name decoding.
 */
#include "core/signin/OrganizeList.h"

#include "core/api/Api.h"
#include "core/crypto/Scrambler.h"
#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"

#include <cstdio>

namespace corvanet {

OrganizeList::OrganizeList(Api &api, PreferenceStore &prefs, QObject *parent)
    : QObject(parent), m_api(api), m_prefs(prefs)
{
}

QList<OrganizeItem> OrganizeList::normalise(const Json &entries, bool decodeNames, QStringList *skipped)
{
    QList<OrganizeItem> result;
    if (!entries.is_array())
        return result;
    for (const Json &entry : entries) {
        // The try sits inside the loop so that a bad entry costs only itself and the rest are
        // still read.
        try {
            if (!entry.is_object())
                throw OrganizeItem::FormatError("organization entry is not a JSON object");
            // Edits go to a copy, as the input is const. An entry without a text orgType takes the
            // else branch and is refused later by fromJson.
            Json e = entry;
            const auto type = e.find("orgType");
            if (type != e.end() && type->is_string() && type->get<std::string>() == "thirdParty") {
                const auto access = e.find("accessAuthBaseVO");
                if (access == e.end() || !access->is_object())
                    throw OrganizeItem::FormatError("\"thirdParty\" entry without \"accessAuthBaseVO\"");
                const auto channel = access->find("channelType");
                // A channel of another type is copied as it is; fromJson then throws, which skips
                // the entry.
                e["channelType"] = (channel == access->end() || channel->is_null()) ? Json("") : *channel;
            } else {
                e["channelType"] = "";
            }
            if (!e.contains("name") || e["name"].is_null())
                e["name"] = "";
            if (decodeNames && e["name"].is_string() && !e["name"].get<std::string>().empty())
                e["name"] = scrambler::decodeStr(e["name"].get<std::string>());
            result.append(OrganizeItem::fromJson(e));
        } catch (const std::exception &err) {
            const QString line = QStringLiteral("捕获到异常: ") + QString::fromUtf8(err.what());
            const QByteArray bytes = line.toUtf8();
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            if (skipped)
                skipped->append(line);
        }
    }
    return result;
}

QCoro::Task<QList<OrganizeItem>> OrganizeList::getOrgList()
{
    if (tenantCode.isEmpty())
        co_return QList<OrganizeItem>();
    // The code is read before the first suspension, so typing during the request does not change
    // what is looked up.
    const QString scrambled = QString::fromStdString(scrambler::encodeStr(tenantCode.toStdString()));
    const auto response = co_await m_api.getOrgByTenantCode(scrambled);
    if (!response || !response->isSuccess())
        co_return QList<OrganizeItem>();
    co_return normalise(response->data(), true);
}

QCoro::Task<QList<OrganizeItem>> OrganizeList::getOrgListAndUpdate()
{
    QList<OrganizeItem> items = co_await getOrgList();
    // A failed lookup publishes too: its empty list replaces the earlier one.
    publish(items);
    co_return items;
}

QList<OrganizeItem> OrganizeList::getOrgListByMap(const Json &entries)
{
    QList<OrganizeItem> items = normalise(entries, false);
    publish(items);
    return items;
}

void OrganizeList::publish(const QList<OrganizeItem> &items)
{
    // Set before the signal, so a slot that reads items() sees the new list.
    m_items = items;
    emit changed();
}

void OrganizeList::setTenantCode()
{
    m_prefs.setString(PrefKey::SPKey_ENTERCODE, tenantCode);
}

QString OrganizeList::loadTenantCode()
{
    tenantCode = m_prefs.getString(PrefKey::SPKey_ENTERCODE).value_or(QString());
    return tenantCode;
}

} // namespace corvanet

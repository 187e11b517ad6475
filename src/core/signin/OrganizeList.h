#pragma once

#include "core/signin/OrganizeItem.h"
#include "core/util/Json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace corvanet {

class Api;
class PreferenceStore;

// The organizations the current sign-in may choose from, the tenant code the
// user typed and the organization chosen (registered by the shell as
// "organizeListProvider"). One instance per run, never reset: the values stay
// from one sign-in attempt to the next and after signing out.
class OrganizeList : public QObject {
    Q_OBJECT
public:
    OrganizeList(Api &api, PreferenceStore &prefs, QObject *parent = nullptr);

    // The published list; empty at first (the tenant code starts "", so the
    // first build sends nothing).
    const QList<OrganizeItem> &items() const { return m_items; }

    // Looks the tenant up by tenantCode (sent scrambled) and gives the
    // normalised entries with decoded names; empty for an empty tenant code,
    // no response or a refusal. Does not publish.
    QCoro::Task<QList<OrganizeItem>> getOrgList();
    // getOrgList, then publishes the list and gives it back.
    QCoro::Task<QList<OrganizeItem>> getOrgListAndUpdate();
    // Normalises entries of a login answer (names are plain there), publishes
    // and gives them back. A value that is not a list gives an empty list.
    QList<OrganizeItem> getOrgListByMap(const Json &entries);

    // Remembers tenantCode under SPKey_ENTERCODE.
    void setTenantCode();
    // Reads SPKey_ENTERCODE ("" when absent) into tenantCode and gives it back.
    QString loadTenantCode();

    // Entry normalisation shared by both sources: a "thirdParty" entry takes
    // its "channelType" from "accessAuthBaseVO" ("" when missing; an entry
    // without that object is skipped), any other gets ""; a missing or null
    // "name" becomes ""; with decodeNames a non-empty name is unscrambled. An
    // entry that fails is skipped with the console line
    // "捕获到异常: <error>", also appended to `skipped` when given.
    static QList<OrganizeItem> normalise(const Json &entries, bool decodeNames, QStringList *skipped = nullptr);

    // Written directly by the screens; such writes publish nothing.
    QString tenantCode;
    QString orgId;

signals:
    void changed();

private:
    void publish(const QList<OrganizeItem> &items);

    Api &m_api;
    PreferenceStore &m_prefs;
    QList<OrganizeItem> m_items;
};

} // namespace corvanet

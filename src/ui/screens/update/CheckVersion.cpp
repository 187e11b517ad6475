#include "ui/screens/update/CheckVersion.h"

#include "app/AppContext.h"
#include "core/api/Api.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "core/update/VersionCheck.h"
#include "ui/screens/update/UpdateModal.h"
#include "ui/shell/Navigator.h"

#include <QPointer>

namespace corvanet {
namespace {

QCoro::Task<> checkAndShow(AppContext &context, QPointer<Navigator> navigator)
{
    const std::optional<UpdateOffer> offer = co_await checkVersion(
        context.api(), [&context]() -> UiPort * { return context.hasUi() ? &context.ui() : nullptr; });
    if (!offer || !navigator)
        co_return;
    showUpdateDialog(*navigator, offer->closable, offer->content, offer->fileUrl, offer->lastVersion);
}

} // namespace

void useCheckVersion(AppContext &context, Navigator &navigator)
{
    detach(checkAndShow(context, QPointer<Navigator>(&navigator)), context.logger());
}

UpdateModal *showUpdateDialog(Navigator &navigator, bool closable, const QString &content, const QString &fileUrl,
                              const QString &lastVersion)
{
    auto *modal = new UpdateModal(navigator, closable, content, fileUrl, lastVersion);
    modal->openAnimated();
    return modal;
}

} // namespace corvanet

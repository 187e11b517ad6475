/*
 * Asks the backend for a newer version and opens the update dialog if an offer comes back.
 * useCheckVersion() starts the check detached, and checkAndShow() passes the answer on to
 * showUpdateDialog(). The context is held by reference and must outlive the check; the navigator
 * is watched through a QPointer.
 */
#include "ui/screens/update/CheckVersion.h"

#include "app/AppContext.h"
#include "core/api/Api.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "core/update/UpdateInstaller.h"
#include "core/update/VersionCheck.h"
#include "ui/screens/update/UpdateModal.h"
#include "ui/shell/Navigator.h"

#include <QPointer>

namespace corvanet {
namespace {

QCoro::Task<> checkAndShow(AppContext &context, QPointer<Navigator> navigator)
{
    // The UI port is looked up when the check asks for it, not at the start, and is null while
    // there is no UI.
    const std::optional<UpdateOffer> offer = co_await checkVersion(
        context.api(), [&context]() -> UiPort * { return context.hasUi() ? &context.ui() : nullptr; });
    if (!offer || !navigator)
        co_return;
    if (!context.updateInstaller().canUpdateItself())
        context.logger().i(QStringLiteral("发现新版本 ") + offer->lastVersion
                           + QStringLiteral("，本版本未配置更新发布者公钥，只提示下载地址: ") + offer->fileUrl);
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

/*
 * Gathers both logs and the client's identity into one report, sends it, and opens the sheet that
 * offers to do so. A press of the sheet's action starts sendLogUpload as a detached task, which
 * has uploadLogBody assemble the JSON and then waits for the answer. The task works on the context
 * alone, so the context must outlive a pending upload, while the sheet need not.
 */
#include "ui/screens/log/UploadLog.h"

#include "app/AppContext.h"
#include "core/api/Api.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "core/storage/Config.h"
#include "core/storage/UserInfo.h"
#include "core/util/UiPort.h"
#include "ui/l10n/Lang.h"
#include "ui/shell/BottomSheet.h"
#include "ui/shell/Navigator.h"

#include <QPushButton>

namespace corvanet {

Json uploadLogBody(const AppLogger &logger, const Config &config, const UserInfoType &profile)
{
    // A log with no content to give becomes an empty text, so the body still carries both headings
    // and the other log is sent.
    const QString appLog = logger.getLogContent(AppLogger::kAppKey).value_or(QString());
    const QString coreLog = logger.getLogContent(AppLogger::kCoreKey).value_or(QString());
    Json body = Json::object();
    body["logStr"] = ss(QStringLiteral("普通日志:\n") + appLog + QStringLiteral("\n网络日志:\n") + coreLog);
    body["version"] = ss(Api::clientVersion());
    body["osType"] = ss(config.osType);
    body["clientId"] = ss(config.clientId);
    body["osDetail"] = ss(config.osVersion);
    body["username"] = ss(profile.vpnUserName);
    return body;
}

QCoro::Task<> sendLogUpload(AppContext &context)
{
    // The profile is held by value and the body is finished before the wait, so the report
    // describes the moment of the press.
    const UserInfoType profile = context.userInfo().value();
    Json body = uploadLogBody(context.logger(), context.config(), profile);
    const std::optional<HttpResponse> response = co_await context.api().sendLogEmail(std::move(body));
    // A missing response, a missing code and a nonzero code all end here without a message.
    // hasUi() is asked after the wait, when the answer is in.
    if (response && response->code() == 0 && context.hasUi())
        context.ui().showSuccess(QStringLiteral("Success"));
}

ActionSheet *uploadLog(Navigator &navigator)
{
    if (!navigator.currentWidget())
        return nullptr;
    AppContext &ctx = navigator.context();
    const Lang &lang = ctx.lang();
    auto *sheet = new ActionSheet(
        navigator,
        lang.tr2(QStringLiteral("如若有异常,请上报日志并联系我们.若无异常,请勿上传"),
                 QStringLiteral("If there is any abnormality, please report the log and contact us. If there is no "
                                "abnormality, please do not upload")),
        lang.tr2(QStringLiteral("取消"), QStringLiteral("Cancel")));
    sheet->setObjectName(QStringLiteral("uploadLogSheet"));
    // The handler ignores its sheet argument and captures the context instead of the navigator, so
    // a second press simply starts another independent upload.
    QPushButton *report = sheet->addAction(
        lang.tr2(QStringLiteral("上报日志"), QStringLiteral("Report Log")),
        [&ctx](ActionSheet &) { detach(sendLogUpload(ctx), ctx.logger()); }, true, true);
    report->setObjectName(QStringLiteral("uploadLogReport"));
    sheet->cancelButton()->setObjectName(QStringLiteral("uploadLogCancel"));
    sheet->openSheet();
    return sheet;
}

} // namespace corvanet

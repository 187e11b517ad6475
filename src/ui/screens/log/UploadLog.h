#pragma once

#include "core/util/Json.h"

#include <QCoro/QCoroTask>

namespace corvanet {

class ActionSheet;
class AppContext;
class AppLogger;
class Config;
class Navigator;
struct UserInfoType;

// Opens the log upload sheet over the current page and returns at once: a
// message, the red default action "上报日志" / "Report Log" and a separate
// cancel button; a tap outside closes it too. Each press of the action sends
// one upload; the sheet stays open. Yields the sheet (null without a page).
ActionSheet *uploadLog(Navigator &navigator);

// Sends both logs with the client's identity; shows "Success" when the
// backend answers "code" 0. Failures are reported by the request pipeline.
QCoro::Task<> sendLogUpload(AppContext &context);

// The upload's body: "logStr", "version", "osType", "clientId", "osDetail", "username".
Json uploadLogBody(const AppLogger &logger, const Config &config, const UserInfoType &profile);

} // namespace corvanet

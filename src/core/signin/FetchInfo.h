#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace corvanet {

class Api;
class Config;
class OrganizeList;
class UiPort;
class UserInfo;

// Hides the blocking loading indicator the calling screen showed before its
// login request. The screen's GlobalLoading stays a widget of the shell; this
// keeps the sign-in completion free of widgets. Must be safe to call after
// the screen went away (capture a QPointer).
using HideLoading = std::function<void()>;

// The last step of every sign-in path, once the new token pair is stored:
// asks for the profile (messages on), hides the caller's loading indicator
// whatever the outcome, and then
//  - "code" 0: stores the profile (UserInfo::updateInfo), remembers the tenant
//    code (OrganizeList::setTenantCode) and replaces the navigation stack with
//    "ConnectScreen";
//    A "code" 0 whose profile cannot be read (no object, a member of the wrong
//    type) shows "Unknown mistake" and stores nothing;
//  - another code: shows the refusal as an error message and stays
//    (5011007 VPN configuration not enabled, 5011011 VPN user expired, else
//    "msg", or "Unknown mistake" when there is none);
//  - no response: stays (the request pipeline has reported it).
// Whenever it ends without the connect screen, the token pair of this sign-in
// is cleared (unless another pair has been stored since).
// A screen's handler does not wait for it: start it with detach(), or await it
// in a task that is itself detached when the end of the sign-in matters (the
// QR screen ignores repeated redirects until then).
QCoro::Task<> fetchInfo(UiPort &ui, HideLoading hideLoading, Api &api, Config &config, UserInfo &userInfo,
                        OrganizeList &organizeList);

} // namespace corvanet

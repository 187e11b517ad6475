#include "core/signin/FetchInfo.h"

#include "core/api/Api.h"
#include "core/signin/OrganizeList.h"
#include "core/storage/UserInfo.h"
#include "core/util/UiPort.h"

#include <optional>

namespace corvanet {

QCoro::Task<> fetchInfo(UiPort &ui, HideLoading hideLoading, Api &api, UserInfo &userInfo, OrganizeList &organizeList)
{
    const auto response = co_await api.getUserInfo();
    if (hideLoading)
        hideLoading();
    if (!response)
        co_return;

    const auto code = response->code();
    if (code == 0) {
        std::optional<UserInfoType> profile;
        try {
            profile = UserInfoType::fromProfile(response->data());
        } catch (const UserInfoType::FormatError &) {
            // An answer that claims success but holds no readable profile:
            // nothing is stored and the user stays where they can try again.
        }
        if (!profile) {
            ui.showError(ui.tr2(QStringLiteral("未知错误"), QStringLiteral("Unknown mistake")));
            co_return;
        }
        userInfo.updateInfo(*profile);
        organizeList.setTenantCode();
        ui.goTo(QStringLiteral("ConnectScreen"));
        co_return;
    }

    QString message;
    if (code == 5011007) {
        message = ui.tr2(QStringLiteral("VPN配置未开启"), QStringLiteral("VPN configuration is not enabled"));
    } else if (code == 5011011) {
        message = ui.tr2(QStringLiteral("VPN用户已到期"), QStringLiteral("VPN user has expired"));
    } else {
        message = response->msg();
        if (message.isEmpty())
            message = ui.tr2(QStringLiteral("未知错误"), QStringLiteral("Unknown mistake"));
    }
    ui.showError(message);
}

} // namespace corvanet

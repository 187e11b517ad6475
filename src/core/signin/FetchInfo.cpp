#include "core/signin/FetchInfo.h"

#include "core/api/Api.h"
#include "core/signin/OrganizeList.h"
#include "core/storage/Config.h"
#include "core/storage/UserInfo.h"
#include "core/util/UiPort.h"

#include <optional>

namespace corvanet {

QCoro::Task<> fetchInfo(UiPort &ui, HideLoading hideLoading, Api &api, Config &config, UserInfo &userInfo,
                        OrganizeList &organizeList)
{
    // The pair the caller has just stored. A profile step that does not finish
    // ends the sign-in, and its pair must not outlive it: the next start would
    // open the connect screen with whatever profile is stored. A pair stored
    // meanwhile (a sign-in anew) is not this one's to clear.
    const quint64 session = config.session();
    auto endSignIn = [&config, session] {
        if (config.session() == session)
            config.clearToken();
    };

    const auto response = co_await api.getUserInfo();
    if (hideLoading)
        hideLoading();
    if (!response) {
        endSignIn();
        co_return;
    }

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
            endSignIn();
            ui.showError(ui.tr2(QStringLiteral("未知错误"), QStringLiteral("Unknown mistake")));
            co_return;
        }
        userInfo.updateInfo(*profile);
        organizeList.setTenantCode();
        ui.goTo(QStringLiteral("ConnectScreen"));
        co_return;
    }

    endSignIn();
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

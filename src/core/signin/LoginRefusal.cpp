/*
 * Turns a refused sign-in answer into one line for the user: the numeric code picks a Chinese and
 * English pair, and the port's tr2 gives the text to show.
 */
#include "core/signin/LoginRefusal.h"

#include "core/api/HttpResponse.h"
#include "core/util/UiPort.h"

namespace corvanet {

QString loginRefusalText(const UiPort &ui, const HttpResponse &response)
{
    // An answer without a code becomes -1, which has no case, so it ends in default like an
    // unknown code.
    switch (response.code().value_or(-1)) {
    case 800012:
        // The Chinese text of this refusal is English too.
        return ui.tr2(QStringLiteral("Login failed: User does not exist"), QStringLiteral("Login Failed"));
    case 500210:
        return ui.tr2(QStringLiteral("用户名或密码有误"), QStringLiteral("Incorrect username or password"));
    case 8002008:
        return ui.tr2(QStringLiteral("企业不存在"), QStringLiteral("The company does not exist"));
    case 800017:
        return ui.tr2(QStringLiteral("该账号存在于多个企业或组织中，请切换至企业号登录"),
                      QStringLiteral("This account exists in multiple companies or organizations. Please switch to "
                                     "the enterprise account to log in."));
    case 800007:
        return ui.tr2(QStringLiteral("用户不存在"), QStringLiteral("User does not exist"));
    case 800018:
        return ui.tr2(QStringLiteral("登录超时，请重新登录"), QStringLiteral("Login timeout, please log in again"));
    default:
        break;
    }
    // Reached through default alone; the backend's own words are returned untranslated, whatever
    // the interface language.
    const QString msg = response.msg();
    return msg.isEmpty() ? ui.tr2(QStringLiteral("未知错误"), QStringLiteral("Unknown mistake")) : msg;
}

} // namespace corvanet

#pragma once

#include <QString>

namespace corvanet {

struct HttpResponse;
class UiPort;

// The text shown for a refused pre-login, tenant check or final login: the
// known codes have their own pair; any other code shows the answer's "msg",
// or "未知错误"/"Unknown mistake" when it is empty.
QString loginRefusalText(const UiPort &ui, const HttpResponse &response);

} // namespace corvanet

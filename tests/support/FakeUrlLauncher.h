#pragma once

#include "platform/UrlLauncher.h"

#include <QList>

namespace corvanet::test {

// Records the addresses instead of opening them.
class FakeUrlLauncher final : public UrlLauncher {
public:
    QList<QUrl> launched;
    bool result = true;
    bool launch(const QUrl &url) override
    {
        launched.append(url);
        return result;
    }
};

} // namespace corvanet::test

/*
 * Stands in for the screen in tests: calls are appended to two logs, messages and routes, and two
 * flags answer the state queries. A test sets the flags, runs the code, then reads the logs, which
 * keep the order of the calls.
 */
#pragma once

#include "core/util/UiPort.h"

#include <QStringList>

namespace corvanet::test {

// Records what non-UI code asked of the screen.
class FakeUiPort final : public UiPort {
public:
    struct Message {
        QString kind; // "spinner", "dismiss", "error", "success", "toast"
        QString text;
        int durationMs = 0;
    };

    bool chinese = true;
    bool screen = true;
    QList<Message> messages;
    QStringList routes;

    bool isChinese() const override { return chinese; }
    bool hasCurrentScreen() const override { return screen; }
    void showSpinner() override { messages.append({QStringLiteral("spinner"), {}, 0}); }
    void dismiss() override { messages.append({QStringLiteral("dismiss"), {}, 0}); }
    // Error and success get a fixed 2000 ms because these calls carry no duration; a toast keeps
    // its own.
    void showError(const QString &text) override { messages.append({QStringLiteral("error"), text, 2000}); }
    void showSuccess(const QString &text) override { messages.append({QStringLiteral("success"), text, 2000}); }
    void showToast(const QString &text, std::chrono::milliseconds d) override
    {
        messages.append({QStringLiteral("toast"), text, int(d.count())});
    }
    using UiPort::showToast;
    void goTo(const QString &route, const QVariant & = {}) override { routes << route; }

    // Matches the kind exactly and keeps call order; a kind that was never recorded gives an empty
    // list.
    QStringList texts(const QString &kind) const
    {
        QStringList out;
        for (const auto &m : messages)
            if (m.kind == kind)
                out << m.text;
        return out;
    }
};

} // namespace corvanet::test

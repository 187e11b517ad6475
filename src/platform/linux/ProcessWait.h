#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class QProcess;

namespace corvanet {

// Waits until `process` changes state (started, finished, or failed to
// start: "stateChanged" comes in every case), or until `limit` has passed
// when one is given. Callers loop on process.state() around it.
//
// QProcess's stateChanged carries a private tag argument that Qt passes as a
// null pointer; a generic signal awaiter (qCoro(process, &stateChanged))
// binds every argument to a reference, a null reference. This waits through
// a slot that takes the state alone.
QCoro::Task<> waitForStateChange(QProcess &process, std::optional<std::chrono::milliseconds> limit = std::nullopt);

} // namespace corvanet

#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

class QObject;

namespace corvanet {

// Sleeps for `period`, or less: the sleep ends as soon as `owner` is
// destroyed (or at once when it is null). A loop or a retry of an object
// sleeps with it, so the object's end also ends the wait: the coroutine
// resumes inside the owner's destruction, finds its QPointer to the owner
// null and returns, instead of waking later to nothing, or never when the
// event loop is already gone, which would leave its frame behind for good.
//
// The owner is destroyed by then: code after the co_await checks its
// QPointer before touching anything of it, as after any other wait.
QCoro::Task<> sleepWhileAlive(QObject *owner, std::chrono::milliseconds period);

} // namespace corvanet

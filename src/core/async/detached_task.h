#pragma once

#include <QCoro/QCoroTask>

namespace tt {

// Runs an operation to its end without holding the caller: the task keeps
// running when the window that started it goes away. The operations report
// their own failures through the state they publish; anything they let
// through is logged here rather than lost with a dropped handle.
void runDetached(QCoro::Task<void> task);
void runDetached(QCoro::Task<bool> task);

} // namespace tt

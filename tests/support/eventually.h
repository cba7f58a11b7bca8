#pragma once

#include "support/machine_pace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <chrono>

namespace tt::test {

// Serves the event loop until `condition` holds or `limit` passes, and tells
// whether it held. For conditions another process makes true (an X server,
// a browser, a mail client): it looks again every 50 ms, so that a
// condition that walks an accessible tree does not load the machine.
// `limit` is what a quiet machine needs; a busy one is given more
// (machine_pace.h).
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > scaledDeadline(limit).count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return true;
}

} // namespace tt::test

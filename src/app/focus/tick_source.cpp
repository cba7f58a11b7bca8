/*
 * Turns a repeating one-second QTimer into ticked() signals.
 */
#include "app/focus/tick_source.h"

namespace tt {

SecondTicker::SecondTicker(QObject* parent) : TickSource(parent)
{
    timer_.setInterval(1000);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TickSource::ticked);
}

void SecondTicker::start()
{
    // Starting an active QTimer again would restart its second and delay the next tick.
    if (!timer_.isActive()) {
        timer_.start();
    }
}

void SecondTicker::stop()
{
    timer_.stop();
}

} // namespace tt

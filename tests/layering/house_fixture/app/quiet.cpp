/*
 * Runs one call under two handlers, the second of which logs, and builds a Store that never keeps
 * a null clock.
 */
#include "core/files.h"

void quiet()
{
    try {
        run();
    } catch (...) {
        // Nobody will ever know.
    }
    try {
        run();
    } catch (const std::exception&) {
        logHandledFailure(servicesLog(), "run");
    }
}

Store::Store(std::shared_ptr<Files> files)
    : files_(files ? std::move(files) : Files::shared())
{
    if (!clock_)
        clock_ = std::make_shared<SystemClock>();
}

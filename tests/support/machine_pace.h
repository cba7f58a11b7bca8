#pragma once

// How long a wait may last on this machine as it is at the moment. A test
// waits for a condition, never for a time; its deadline only says when to
// give up, and a machine whose cores are all busy (other builds, a test
// suite running beside this one, a sanitized build) takes several times as
// long to get there. Deadlines are written for a quiet machine and
// stretched here.

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <sched.h>

namespace tt::test {

// How many times slower than a quiet machine this one runs now: the
// processes ready to run per core this process may use (the one-minute
// load average), at least 1 and at most 8; three times that in a build with
// sanitizers. TT_TEST_TIME_SCALE, set to a number of 1 or more, replaces it.
// Read anew on every call: the load changes while a test runs.
inline double machineSlowness()
{
    if (const char* set = std::getenv("TT_TEST_TIME_SCALE")) {
        const double value = std::atof(set);
        if (value >= 1.0) {
            return value;
        }
    }
    double load = 0.0;
    if (::getloadavg(&load, 1) != 1) {
        load = 0.0;
    }
    cpu_set_t usable;
    CPU_ZERO(&usable);
    const int cores = ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? std::max(1, CPU_COUNT(&usable)) : 1;
    double slowness = std::clamp(load / cores, 1.0, 8.0);
#if defined(__SANITIZE_ADDRESS__)
    slowness *= 3.0;
#endif
    return slowness;
}

// `limit`, meant for a quiet machine, stretched to what this one does now.
inline std::chrono::milliseconds scaledDeadline(std::chrono::milliseconds limit)
{
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(limit.count()) * machineSlowness()));
}

} // namespace tt::test

namespace tt::test {

// The same in the milliseconds QProcess's waits take.
inline int scaledMsecs(std::chrono::milliseconds limit)
{
    return static_cast<int>(std::min<long long>(scaledDeadline(limit).count(), 1LL << 30));
}

} // namespace tt::test

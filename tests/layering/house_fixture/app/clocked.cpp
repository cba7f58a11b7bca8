// Time, identifiers and timers taken from the system instead of the seams,
// in every way the languages and libraries name them.
#include <QElapsedTimer>
#include <ctime>

using namespace std::chrono;

struct Reminder {
    QDateTime due = QDateTime::currentDateTimeUtc().addDays(1);
    QUuid id = QUuid::createUuid();
    qint64 started = std::chrono::steady_clock::now().time_since_epoch().count();
    qint64 restarted = steady_clock::now().time_since_epoch().count();
    std::time_t posted = std::time(nullptr);
    QElapsedTimer waited;
};

qint64 monotonicNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

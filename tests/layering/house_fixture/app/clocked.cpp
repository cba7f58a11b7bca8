// Time, identifiers and timers taken from the system instead of the seams.
#include <QElapsedTimer>

struct Reminder {
    QDateTime due = QDateTime::currentDateTimeUtc().addDays(1);
    QUuid id = QUuid::createUuid();
    qint64 started = std::chrono::steady_clock::now().time_since_epoch().count();
};

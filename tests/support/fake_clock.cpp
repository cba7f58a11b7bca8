#include "support/fake_clock.h"

namespace tt::test {

QDateTime FakeClock::defaultStart()
{
    return QDateTime(QDate(2026, 3, 1), QTime(9, 30, 0), Qt::UTC);
}

QUuid SequentialUUIDs::nth(quint64 n)
{
    // The last twelve hexadecimal digits hold the number.
    return QUuid(0, 0, 0, 0, 0, uchar(n >> 40), uchar(n >> 32), uchar(n >> 24), uchar(n >> 16), uchar(n >> 8),
                 uchar(n));
}

} // namespace tt::test

// A file with one read of the system's own, marked, beside one that is not:
// the mark covers its line, not the file. A comment may name
// steady_clock::now() or QUuid::createUuid() without reading either.
#include <QDeadlineTimer>

QDateTime firstDate()
{
    return QDateTime::currentDateTimeUtc(); // The system's own: the file is dated when made on disk.
}

QUuid nextName()
{
    return QUuid::createUuid();
}

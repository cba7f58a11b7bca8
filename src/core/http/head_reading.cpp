/*
 * Finds the end of a head in a buffer that grows between calls, and derives the head's framing
 * from its fields.
 */
#include "core/http/head_reading.h"

#include <algorithm>

namespace tt::http {

qsizetype HeadEndFinder::find(QByteArrayView buffer)
{
    // Steps back one byte less than the end mark's length, so a mark split between two calls is
    // still found.
    const qsizetype from = std::max<qsizetype>(0, searchedUpTo_ - (kHeadEndSize - 1));
    const qsizetype end = buffer.indexOf(QByteArrayView(kHeadEnd, kHeadEndSize), from);
    searchedUpTo_ = buffer.size();
    return end;
}

HeadFraming<QByteArrayView> frameHead(QByteArrayView head, Reading reading)
{
    FramingFields<QByteArrayView> fields(reading);
    const auto line = walkHead(head, reading, isTabOrSpace,
                               [&fields](QByteArrayView name, QByteArrayView value) { fields.take(name, value); });
    return fields.judge(line, isTabOrSpace, isAsciiSpace);
}

} // namespace tt::http

/*
 * Reads and writes ISO 8601 moments, with one strict parser behind both readers, which differ only
 * in whether a fraction is allowed. Parsing goes by fixed positions up to the seconds, then moves
 * a cursor over the fraction and the zone, and must end exactly at the end of the text. Results
 * are in UTC, and both writers convert to UTC before they put the final "Z".
 */
#include "core/text/dates.h"

#include <QTimeZone>

namespace tt::dates {

namespace {

// Takes ASCII digits only and writes `out` only on success, so a failed read leaves the caller's
// value as it was.
bool digitsAt(QStringView t, qsizetype pos, qsizetype count, int& out)
{
    if (pos + count > t.size()) {
        return false;
    }
    int v = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t c = t[pos + i].unicode();
        if (c < u'0' || c > u'9') {
            return false;
        }
        v = v * 10 + (c - u'0');
    }
    out = v;
    return true;
}

std::optional<QDateTime> parse(QStringView t, bool allowFraction)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The size test must come before the first index: 19 characters of date and time plus at least
    // one for the zone.
    if (!digitsAt(t, 0, 4, y) || t.size() < 20 || t[4] != u'-' || !digitsAt(t, 5, 2, mo) || t[7] != u'-'
        || !digitsAt(t, 8, 2, d) || t[10] != u'T' || !digitsAt(t, 11, 2, h) || t[13] != u':'
        || !digitsAt(t, 14, 2, mi) || t[16] != u':' || !digitsAt(t, 17, 2, s)) {
        return std::nullopt;
    }
    qsizetype pos = 19;
    int millis = 0;
    if (pos < t.size() && t[pos] == u'.') {
        if (!allowFraction) {
            return std::nullopt;
        }
        ++pos;
        const qsizetype start = pos;
        int scale = 100;
        // The scale runs 100, 10, 1, then 0, so digits past the third are read but add nothing:
        // ".2567" gives 200 + 50 + 6 = 256.
        while (pos < t.size() && t[pos] >= u'0' && t[pos] <= u'9') {
            millis += (t[pos].unicode() - u'0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) {
            return std::nullopt;
        }
    }
    int offsetSeconds = 0;
    if (pos < t.size() && t[pos] == u'Z') {
        ++pos;
    } else if (pos < t.size() && (t[pos] == u'+' || t[pos] == u'-')) {
        const int sign = t[pos] == u'-' ? -1 : 1;
        int oh = 0, om = 0;
        if (!digitsAt(t, pos + 1, 2, oh) || pos + 3 >= t.size() || t[pos + 3] != u':'
            || !digitsAt(t, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800 seconds.
        offsetSeconds = sign * (oh * 3600 + om * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != t.size()) {
        return std::nullopt;
    }
    const QDate date(y, mo, d);
    const QTime time(h, mi, s, millis);
    // Digits alone do not make a date: February 30, hour 24 and second 60 are refused here.
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    QDateTime result(date, time, Qt::OffsetFromUTC, offsetSeconds);
    if (!result.isValid()) {
        return std::nullopt;
    }
    // Dates are written back in UTC with four year digits: a moment that its
    // offset moves out of the years 1 to 9999 ("0001-01-01T00:00:00+01:00")
    // would read once and then neither write nor read again.
    const QDateTime utc = result.toUTC();
    if (utc.date().year() < 1 || utc.date().year() > 9999) {
        return std::nullopt;
    }
    return utc;
}

} // namespace

QDateTime truncatedToSecond(const QDateTime& value)
{
    const qint64 ms = value.toMSecsSinceEpoch();
    qint64 secs = ms / 1000;
    // Division rounds toward zero: -1500 ms gives -1, lowered to -2, while -2000 ms divides evenly
    // and stays -2.
    if (ms < 0 && ms % 1000 != 0) {
        --secs; // floor, so that a moment before 1970 keeps its second
    }
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

QString formatWholeSecond(const QDateTime& value)
{
    return truncatedToSecond(value).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

std::optional<QDateTime> parseWholeSecond(QStringView text)
{
    return parse(text, false);
}

std::optional<QDateTime> parseWithFraction(QStringView text)
{
    return parse(text, true);
}

QString formatWithMilliseconds(const QDateTime& value)
{
    return value.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'"));
}

} // namespace tt::dates

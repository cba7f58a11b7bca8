/*
 * Checks the text forms of dates and UUIDs in both directions. Dates are written in UTC to the
 * whole second and read by two parsers, one that refuses a fraction and one that takes it; what
 * either accepts must be something the writer can put back into text. UUIDs are read from strings
 * and straight from bytes, and Qt's own reading and writing serve as the measure for both.
 */
#include "core/text/dates.h"
#include "core/text/uuid.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tt;

TEST(Dates, wholeSecondFormWritesUtcAndDropsTheFraction)
{
    // 10:30:00.999 at an offset of 3600 seconds is 09:30:00.999 in UTC; the fraction is cut, not
    // rounded up to 09:30:01.
    const QDateTime local(QDate(2026, 3, 1), QTime(10, 30, 0, 999), Qt::OffsetFromUTC, 3600);
    EXPECT_EQ(dates::formatWholeSecond(local), "2026-03-01T09:30:00Z");
    // 1500 ms before the epoch is 23:59:58.500. Dropping the fraction must go back to :58;
    // dividing toward zero would give -1 second and so :59.
    const QDateTime beforeEpoch = QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC);
    EXPECT_EQ(dates::formatWholeSecond(beforeEpoch), "1969-12-31T23:59:58Z");
}

TEST(Dates, readsOnlyWellFormedText)
{
    // Compared as seconds since the epoch, because the two texts name one moment through different
    // offsets.
    EXPECT_EQ(dates::parseWholeSecond(u"2026-03-01T10:30:00+01:00")->toSecsSinceEpoch(),
              dates::parseWholeSecond(u"2026-03-01T09:30:00Z")->toSecsSinceEpoch());
    // In turn: a fraction, no zone, a day that does not exist, a space for the T, a one-digit
    // month, text after the end, and nothing at all.
    for (const char16_t* bad : {u"2026-03-01T09:30:00.5Z", u"2026-03-01T09:30:00", u"2026-02-30T09:30:00Z",
                                u"2026-03-01 09:30:00Z", u"2026-3-01T09:30:00Z", u"2026-03-01T09:30:00Zx", u""}) {
        EXPECT_FALSE(dates::parseWholeSecond(bad).has_value()) << QString::fromUtf16(bad).toStdString();
    }
    EXPECT_EQ(dates::parseWithFraction(u"2026-03-01T09:30:00.000Z")->toSecsSinceEpoch(),
              dates::parseWholeSecond(u"2026-03-01T09:30:00Z")->toSecsSinceEpoch());
    // Digits past the third are accepted but do not reach the result, since QDateTime holds
    // milliseconds.
    EXPECT_EQ(dates::parseWithFraction(u"2026-03-01T09:30:00.123456+00:00")->time().msec(), 123);
}

TEST(Dates, readsOnlyMomentsThatFourYearDigitsInUtcCanWriteBack)
{
    // An offset can carry the first or last day of the range out of it; such
    // a date read into a store could never be saved again (the store's
    // writer refuses it) nor, written anyway, read back.
    struct Case {
        const char16_t* text;
        const char* utc; // empty: refused
    };
    // Midnight on the first day at +01:00 is 23:00 in the year before 1, and 23:59:59 on the last
    // day at -01:00 is 00:59:59 in the year 10000, so both are refused. The neighbouring cases
    // land just inside the range.
    const Case cases[] = {
        {u"0001-01-01T00:00:00+01:00", ""},
        {u"0001-01-01T00:59:59+00:01", "0001-01-01T00:58:59Z"},
        {u"0001-01-01T01:00:00+01:00", "0001-01-01T00:00:00Z"},
        {u"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {u"9999-12-31T23:59:59-01:00", ""},
        {u"9999-12-31T22:59:59-01:00", "9999-12-31T23:59:59Z"},
        {u"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const auto whole = dates::parseWholeSecond(text);
        const auto fraction = dates::parseWithFraction(text);
        // Both parsers must refuse; skipping the rest keeps the empty results from being
        // dereferenced.
        if (*c.utc == '\0') {
            EXPECT_FALSE(whole.has_value()) << text.toStdString();
            EXPECT_FALSE(fraction.has_value()) << text.toStdString();
            continue;
        }
        ASSERT_TRUE(whole.has_value()) << text.toStdString();
        EXPECT_EQ(dates::formatWholeSecond(*whole), QLatin1String(c.utc));
        EXPECT_EQ(dates::parseWholeSecond(dates::formatWholeSecond(*whole)), whole);
        EXPECT_EQ(fraction, whole);
    }
    // One minute of offset is enough: this is 00:00:59.999 on the first day of the year 10000.
    EXPECT_FALSE(dates::parseWithFraction(u"9999-12-31T23:59:59.999-00:01").has_value());
}

TEST(Uuid, upperCaseOnWritingEitherCaseOnReadingNothingElse)
{
    const auto id = parseUuid(u"0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(uuidText(*id), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(uuidTextLower(*id), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(parseUuid(u"0F8FAD5B-D9CB-469F-A165-70867728950E"), id);
    // Braces, missing dashes, a digit beyond f, a leading space, and a dash one place late, which
    // leaves the length at 36 and so gets past a mere length check.
    for (const char16_t* bad : {u"{0f8fad5b-d9cb-469f-a165-70867728950e}", u"0f8fad5bd9cb469fa16570867728950e",
                                u"0f8fad5b-d9cb-469f-a165-70867728950g", u" 0f8fad5b-d9cb-469f-a165-70867728950e",
                                u"0f8fad5b-d9cb-469fa-165-70867728950e"}) {
        EXPECT_FALSE(parseUuid(bad).has_value()) << QString::fromUtf16(bad).toStdString();
    }
    // Every digit in its place, at both ends of the range and in between.
    for (const QUuid& any : {QUuid(), QUuid(QStringLiteral("ffffffff-ffff-ffff-ffff-ffffffffffff")),
                             QUuid(QStringLiteral("01234567-89ab-cdef-0123-456789abcdef")), QUuid::createUuid()}) {
        // Qt puts braces around the text by default, which the functions under test neither write
        // nor read.
        const QString qt = any.toString(QUuid::WithoutBraces);
        EXPECT_EQ(uuidText(any), qt.toUpper());
        EXPECT_EQ(uuidTextLower(any), qt.toLower());
        EXPECT_EQ(parseUuid(uuidText(any)), any);
    }
}

// Read straight from bytes, a UUID is what Qt reads of the same digits; a
// lower-case-only reading takes no upper-case digit, so that what it takes
// writes back the same text. Every byte value is tried in every place.
TEST(Uuid, readFromBytesAsQtReadsTheSameDigits)
{
    const QByteArray grouped = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const QByteArray plain = "0f8fad5bd9cb469fa16570867728950e";
    const QUuid expected(QString::fromLatin1(grouped));
    EXPECT_EQ(uuidFromGroupedHex(grouped.constData(), HexDigits::lowerCase), expected);
    EXPECT_EQ(uuidFromGroupedHex(grouped.toUpper().constData(), HexDigits::eitherCase), expected);
    EXPECT_FALSE(uuidFromGroupedHex(grouped.toUpper().constData(), HexDigits::lowerCase).has_value());
    EXPECT_EQ(uuidFromHexDigits(plain.constData(), HexDigits::lowerCase), expected);
    EXPECT_EQ(uuidFromHexDigits(plain.toUpper().constData(), HexDigits::eitherCase), expected);
    EXPECT_FALSE(uuidFromHexDigits(plain.toUpper().constData(), HexDigits::lowerCase).has_value());
    // The grouped form has 36 places: 32 digits and 4 dashes. Each round starts from a fresh copy,
    // so only one byte differs from the good text.
    for (int place = 0; place < 36; ++place) {
        for (int byte = 1; byte < 256; ++byte) {
            QByteArray text = grouped;
            text[place] = char(byte);
            // Latin-1 turns each byte into the one character of the same value, so bytes above 127
            // reach the string parser too and places keep their numbers.
            const auto qt = parseUuid(QString::fromLatin1(text));
            const auto either = uuidFromGroupedHex(text.constData(), HexDigits::eitherCase);
            ASSERT_EQ(either, qt) << place << " " << byte;
            // The lower-case reading should accept just those texts that Qt writes back unchanged:
            // an "A" at place 0 passes for either case but comes back as "a", so here it must be
            // refused.
            const bool lower = qt && QUuid(*qt).toString(QUuid::WithoutBraces).toLatin1() == text;
            ASSERT_EQ(uuidFromGroupedHex(text.constData(), HexDigits::lowerCase).has_value(), lower) << place << " " << byte;
            // The plain form has no dashes and ends after 32 digits.
            if (place < 32) {
                QByteArray digits = plain;
                digits[place] = char(byte);
                // fromHex skips characters that are not hex digits instead of failing, so the UUID
                // is written back and compared with the input to tell whether all 32 digits
                // counted. Id128 writes lower case, hence the lowered input.
                const auto expectedPlain = QUuid::fromRfc4122(QByteArray::fromHex(digits));
                const bool valid = expectedPlain.toByteArray(QUuid::Id128) == digits.toLower()
                                   && QByteArray("0123456789abcdefABCDEF").contains(char(byte));
                ASSERT_EQ(uuidFromHexDigits(digits.constData(), HexDigits::eitherCase).has_value(), valid) << place;
                if (valid) {
                    ASSERT_EQ(*uuidFromHexDigits(digits.constData(), HexDigits::eitherCase), expectedPlain);
                }
            }
        }
    }
}

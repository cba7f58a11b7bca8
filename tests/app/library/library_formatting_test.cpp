// The library's date texts drop the weekday from the locale's long date and
// the time zone from its long time, in every locale Qt knows, as the
// regular expressions that once did it did.

#include "app/library/common/library_formatting.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace tt;

namespace {

// The former reading, kept here as the reference.
QString referenceDatePattern(const QLocale& locale)
{
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    // Takes out the weekday with the punctuation and spaces on one side of it: "dddd, MMMM d,
    // yyyy" becomes "MMMM d, yyyy". Four letters are required, so the single d for the day of the
    // month survives.
    pattern.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*|\\s*[,.]?\\s*d{4}")));
    return pattern.trimmed();
}

QString referenceTimePattern(const QLocale& locale)
{
    QString pattern = locale.timeFormat(QLocale::LongFormat);
    // Takes the zone with the space before it and any brackets around it, so "HH:mm:ss (t)"
    // becomes "HH:mm:ss".
    pattern.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?")));
    return pattern.trimmed();
}

} // namespace

TEST(LibraryFormatting, DatesReadAsTheRegularExpressionsReadThemInEveryLocale)
{
    const QDateTime moment(QDate(2026, 12, 14), QTime(15, 4, 5), Qt::LocalTime);
    const QList<QLocale> locales =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    // Guards against a Qt build with little locale data, where the loop would pass after comparing
    // almost nothing.
    ASSERT_GT(locales.size(), 300);
    int withWeekday = 0;
    int withZone = 0;
    for (const QLocale& locale : locales) {
        SCOPED_TRACE(locale.name().toStdString());
        // Adds one for each locale whose long format has a full weekday; the totals are checked
        // after the loop.
        withWeekday += locale.dateFormat(QLocale::LongFormat).contains(QStringLiteral("dddd"));
        withZone += locale.timeFormat(QLocale::LongFormat).contains(u't');
        const QString datePattern = referenceDatePattern(locale);
        QString abbreviated = datePattern;
        // Done after the weekday is gone. A pattern that has no full month name passes through
        // unchanged.
        abbreviated.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
        EXPECT_EQ(abbreviatedDatePattern(locale), abbreviated);
        EXPECT_EQ(longDateTime(moment, locale), locale.toString(moment.date(), datePattern) + QLatin1Char(' ') +
                                                    locale.toString(moment.time(), referenceTimePattern(locale)));
    }
    // The table holds both kinds, or it shows nothing.
    EXPECT_GT(withWeekday, 100);
    EXPECT_GT(withZone, 100);
}

// Compares with fixed strings, so an error shared by the code and the reference patterns above
// would still show up.
TEST(LibraryFormatting, KnownLocalesLoseTheWeekdayAndTheZone)
{
    const QDateTime moment(QDate(2026, 12, 14), QTime(15, 4, 5), Qt::LocalTime);
    EXPECT_EQ(abbreviatedDatePattern(QLocale(QLocale::English, QLocale::UnitedStates)), QStringLiteral("MMM d, yyyy"));
    EXPECT_EQ(abbreviatedDatePattern(QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("d. MMM yyyy"));
    EXPECT_EQ(abbreviatedDate(QDate(2026, 12, 14), QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("Dec 14, 2026"));
    const QString english = longDateTime(moment, QLocale(QLocale::English, QLocale::UnitedStates));
    // Only the start is compared, which leaves the day period after the seconds open. The date is
    // a Monday, so the next check would catch a weekday left in.
    EXPECT_TRUE(english.startsWith(QStringLiteral("December 14, 2026 3:04:05"))) << english.toStdString();
    EXPECT_FALSE(english.contains(QStringLiteral("Monday")));
    EXPECT_EQ(longDateTime(moment, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("14. Dezember 2026 15:04:05"));
}

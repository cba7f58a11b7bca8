/*
 * Checks the small values and providers around transport and time: HTTP methods parsed from exact
 * text, requests that tell a missing body from an empty one, and the system sources of time and
 * identifiers beside their test counterparts. The fake clock moves only when told to and the fake
 * identifiers count up, so tests can expect literal values.
 */
#include "core/models/http.h"
#include "core/services/system_date_provider.h"
#include "core/services/system_uuid_provider.h"
#include "core/text/dates.h"
#include "core/text/uuid.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace tt;
using namespace std::chrono_literals;

TEST(HTTPMethod, onlyTheExactMethodTextsNameAMethod)
{
    EXPECT_EQ(enumFromRaw<HTTPMethod>(u"GET"), HTTPMethod::get);
    EXPECT_EQ(enumFromRaw<HTTPMethod>(u"POST"), HTTPMethod::post);
    EXPECT_EQ(enumFromRaw<HTTPMethod>(u"PATCH"), HTTPMethod::patch);
    // Letter case and surrounding spaces count, and real HTTP methods outside the three are
    // refused too.
    for (const char16_t* other : {u"get", u"post", u"patch", u"Patch", u"PUT", u"DELETE", u" GET", u"GET ", u""}) {
        EXPECT_FALSE(enumFromRaw<HTTPMethod>(other).has_value()) << QString::fromUtf16(other).toStdString();
    }
    EXPECT_EQ(rawValue(HTTPMethod::patch), "PATCH");
    EXPECT_EQ(allCases<HTTPMethod>(), (std::vector{HTTPMethod::get, HTTPMethod::post, HTTPMethod::patch}));
}

TEST(HTTPRequest, builtWithoutABodyCarriesNone)
{
    const HTTPRequest request{HTTPMethod::get, *Url::parse(QStringLiteral("https://api.example.com/v1/pages")), {}};
    EXPECT_FALSE(request.body.has_value());
    // An empty QByteArray still counts as a body.
    const HTTPRequest empty{HTTPMethod::post, request.url, {}, QByteArray()};
    EXPECT_TRUE(empty.body.has_value());
    EXPECT_NE(request, empty);
}

TEST(SystemProviders, answerTheSystemTimeAndFreshIdentifiers)
{
    SystemUUIDProvider uuids;
    const QUuid first = uuids.makeUUID();
    const QUuid second = uuids.makeUUID();
    EXPECT_NE(first, second);
    EXPECT_FALSE(first.isNull());
    EXPECT_EQ(first.version(), QUuid::Random);

    const SystemDateProvider clock;
    // Bracketing now() between two direct readings avoids expecting an exact time. Equal values
    // pass, since all three may fall in the same millisecond.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QDateTime now = clock.now();
    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(FakeClock, standsStillUntilSetOrAdvanced)
{
    test::FakeClock clock;
    EXPECT_EQ(dates::formatWholeSecond(clock.now()), "2026-03-01T09:30:00Z");
    EXPECT_EQ(clock.now(), clock.now());
    clock.advance(90s);
    EXPECT_EQ(dates::formatWholeSecond(clock.now()), "2026-03-01T09:31:30Z");
    clock.advance(250ms);
    // The whole-second text does not show a fraction, so the milliseconds are read directly.
    EXPECT_EQ(clock.now().time().msec(), 250);
    clock.set(QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_EQ(dates::formatWholeSecond(clock.now()), "2027-01-02T03:04:05Z");
}

TEST(SequentialUUIDs, countUpFromOne)
{
    test::SequentialUUIDs uuids;
    EXPECT_EQ(uuidText(uuids.makeUUID()), "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(uuidText(uuids.makeUUID()), "00000000-0000-0000-0000-000000000002");
    EXPECT_EQ(uuids.issued(), 2u);
    // The number fills the identifier's last digits in hexadecimal. nth is static and does not
    // touch the count of any instance.
    EXPECT_EQ(uuidText(test::SequentialUUIDs::nth(0xABCDEF)), "00000000-0000-0000-0000-000000ABCDEF");
    // A new instance starts at 1 again, although `uuids` has already issued two.
    test::SequentialUUIDs fresh;
    EXPECT_EQ(fresh.makeUUID(), test::SequentialUUIDs::nth(1));
}

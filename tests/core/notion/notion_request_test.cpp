/*
 * Checks how the Notion request layer turns answers and input texts into results. classify() maps
 * a status, body and headers to an error, parseRetryAfter() reads the text of a wait, and
 * normalizeIdentifier() reduces pasted links and ids to one dashed form. NotionRequester builds
 * the URL and headers, sends through a scripted transport and raises the mapped error;
 * sendDecoding() also reads the body. A flag marks requests that create a page: a failure that may
 * have left a page behind is then reported as ambiguous. Scripted answers are consumed in the
 * order queued, so the order of calls matters.
 */
#include "core/notion/notion_request.h"
#include "orlin_error_printing.h"
#include "core/notion/notion_responses.h"
#include "support/run_task.h"
#include "support/scripted_http_transport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <clocale>
#include <cmath>
#include <limits>

using namespace tt;
using namespace tt::notion;
using tt::test::orlinErrorOf;

namespace {

// The arguments come as status, body, headers, while HTTPResponse is filled as status, headers,
// body, so keep the two orders apart.
HTTPResponse answer(int status, QByteArray body = {}, HTTPHeaders headers = {})
{
    return HTTPResponse{status, std::move(headers), std::move(body)};
}

Url base()
{
    return *Url::parse(QStringLiteral("https://api.notion.com/v1"));
}

// ---- status classification -------------------------------------------------

struct StatusCase {
    int status;
    QByteArray body;
    // Passed to classify() as its second argument: whether an unclear failure could have left
    // something created. In the table it changes the result for 500 but not for 404.
    bool ambiguous;
    OrlinError expected;
};

TEST(NotionClassify, EveryNamedStatus)
{
    const QByteArray htmlBody = "<html><body>Bad gateway</body></html>";
    // Ends the description when the body yields no usable message. The table reaches it through an
    // empty message, an empty body, HTML, a JSON array and a message that is a number.
    const QString noMessage = QStringLiteral(". Recreate or revalidate TackTrove databases.");
    // The less obvious rows: a 400 whose message says the page is archived counts as a missing
    // destination, while the other 400s are permanent. Of the 5xx statuses, 500, 502, 503 and 504
    // are retryable, 529 is a rate limit and 501 is permanent.
    const std::vector<StatusCase> cases = {
        {400, R"({"message":"Page is ARCHIVED and cannot be edited"})", false, OrlinError::destinationNotFound()},
        {400, R"({"message":"body failed validation"})", false,
         OrlinError::permanentServiceFailure(400, QStringLiteral("Notion rejected the request (HTTP 400): body failed validation"))},
        {400, R"({"message":""})", false,
         OrlinError::permanentServiceFailure(400, QStringLiteral("Notion rejected the request (HTTP 400)") + noMessage)},
        {401, {}, false, OrlinError::authenticationFailed()},
        {403, {}, false, OrlinError::accessDenied()},
        {404, {}, false, OrlinError::destinationNotFound()},
        {404, {}, true, OrlinError::destinationNotFound()},
        {409, {}, false, OrlinError::retryableServiceFailure(409)},
        {502, {}, false, OrlinError::retryableServiceFailure(502)},
        {503, {}, false, OrlinError::retryableServiceFailure(503)},
        {504, {}, false, OrlinError::retryableServiceFailure(504)},
        {429, {}, false, OrlinError::rateLimited(std::nullopt)},
        {529, {}, false, OrlinError::rateLimited(std::nullopt)},
        {500, {}, false, OrlinError::retryableServiceFailure(500)},
        {500, {}, true, OrlinError::ambiguousDelivery()},
        {302, {}, false, OrlinError::permanentServiceFailure(302, QStringLiteral("Notion rejected the request (HTTP 302)") + noMessage)},
        {418, {}, false, OrlinError::permanentServiceFailure(418, QStringLiteral("Notion rejected the request (HTTP 418)") + noMessage)},
        {101, {}, false, OrlinError::permanentServiceFailure(101, QStringLiteral("Notion rejected the request (HTTP 101)") + noMessage)},
        {422, htmlBody, false, OrlinError::permanentServiceFailure(422, QStringLiteral("Notion rejected the request (HTTP 422)") + noMessage)},
        {501, R"(["message"])", false, OrlinError::permanentServiceFailure(501, QStringLiteral("Notion rejected the request (HTTP 501)") + noMessage)},
        {422, R"({"message":42})", false, OrlinError::permanentServiceFailure(422, QStringLiteral("Notion rejected the request (HTTP 422)") + noMessage)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(classify(answer(c.status, c.body), c.ambiguous), c.expected);
    }
}

TEST(NotionClassify, LongMessageKeepsFirst500Characters)
{
    // 700 characters, each an "e" with a combining acute accent (two code units).
    QString message;
    for (int i = 0; i < 700; ++i) {
        message += QStringLiteral("e\u0301");
    }
    QJsonObject body{{QStringLiteral("message"), message}};
    const OrlinError error = classify(answer(422, QJsonDocument(body).toJson()), false);
    ASSERT_EQ(error.kind(), OrlinError::Case::permanentServiceFailure);
    const QString prefix = QStringLiteral("Notion rejected the request (HTTP 422): ");
    // left() counts UTF-16 units, and each of these characters takes two, so 500 characters are
    // 1000 units. Of the 1400 units sent, a cut at 500 units would keep only 250 characters and
    // fail here.
    EXPECT_EQ(error.errorDescription(), prefix + message.left(1000));
}

TEST(NotionClassify, RateLimitReadsRetryAfterHeader)
{
    const OrlinError error = classify(answer(429, {}, {{QStringLiteral("retry-after"), QStringLiteral("7")}}), false);
    ASSERT_EQ(error.kind(), OrlinError::Case::rateLimited);
    EXPECT_EQ(error.retryAfter(), 7.0);
    EXPECT_EQ(error.errorDescription(), QStringLiteral("Notion is busy. Try again in 7 seconds."));

    // 1e300 is finite, so it is a valid wait and gets capped; the text shows that the cap is 3600
    // seconds. An infinite value, below, is dropped instead, and the description then names no
    // number.
    const OrlinError huge = classify(answer(529, {}, {{QStringLiteral("retry-after"), QStringLiteral("1e300")}}), false);
    EXPECT_EQ(huge.retryAfter(), kMaximumRetryAfterSeconds);
    EXPECT_EQ(huge.errorDescription(), QStringLiteral("Notion is busy. Try again in 3600 seconds."));

    const OrlinError none = classify(answer(429, {}, {{QStringLiteral("retry-after"), QStringLiteral("inf")}}), false);
    EXPECT_EQ(none.errorDescription(), QStringLiteral("Notion is busy. Try again shortly."));
}

// ---- retry-after texts -------------------------------------------------------

TEST(NotionRetryAfter, Texts)
{
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    // The number must fill the whole text. Sign, exponent and hexadecimal forms are accepted, so
    // "0x10" gives 16 and "1e2" gives 100. The cut applies above 3600: "3600" is kept and "3601"
    // becomes the maximum.
    const std::vector<Case> cases = {
        {"7", 7.0},
        {"2.5", 2.5},
        {"+3", 3.0},
        {"1e2", 100.0},
        {"0x10", 16.0},
        {"0", 0.0},
        {"-0", 0.0},
        {".5", 0.5},
        {"3600", 3600.0},
        // Absurd waits are cut to the maximum.
        {"3601", kMaximumRetryAfterSeconds},
        {"1e308", kMaximumRetryAfterSeconds},
        {"1e400", std::nullopt}, // overflows to infinity
        // Not finite or negative: never a wait.
        {"inf", std::nullopt},
        {"-INFINITY", std::nullopt},
        {"nan", std::nullopt},
        {"NAN(123)", std::nullopt},
        {"-1", std::nullopt},
        {"-0.5", std::nullopt},
        // Not a whole number text.
        {"", std::nullopt},
        {" 7", std::nullopt},
        {"\t7", std::nullopt},
        {"7 ", std::nullopt},
        {"7a", std::nullopt},
        {"7,5", std::nullopt},
        {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
        {"seven", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto seconds = parseRetryAfter(QString::fromUtf8(c.text));
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (seconds) {
            EXPECT_EQ(*seconds, *c.seconds);
            // -0.0 compares equal to 0.0, so the check above cannot tell them apart; "-0" has to
            // come out as positive zero.
            EXPECT_FALSE(std::signbit(*seconds));
        }
    }
    // Built from characters because a const char* in the table would end at the null. The text has
    // length two, and the trailing null must spoil it just as a letter does.
    EXPECT_EQ(parseRetryAfter(QString(QChar(u'7')) + QChar(u'\0')), std::nullopt);
}

TEST(NotionRetryAfter, IgnoresTheNumericLocale)
{
    const char* previous = setlocale(LC_NUMERIC, nullptr);
    // The string behind the pointer from setlocale() may be overwritten by the next call, so the
    // name is copied before the locale changes.
    const std::string saved = previous ? previous : "C";
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    }
    // German uses a comma as the decimal separator. A parser that followed the locale would stop
    // at the point in "1.5" and accept "1,5", the reverse of both results. These are expectations,
    // not assertions, so the restore below is reached even when one fails.
    EXPECT_EQ(parseRetryAfter(QStringLiteral("1.5")), 1.5);
    EXPECT_EQ(parseRetryAfter(QStringLiteral("1,5")), std::nullopt);
    setlocale(LC_NUMERIC, saved.c_str());
}

// ---- identifiers -------------------------------------------------------------

TEST(NotionIdentifier, FormsThatNormaliseToOneId)
{
    const QString expected = QStringLiteral("1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718");
    // Query and fragment do not count; the last path segment is reduced to its hexadecimal digits
    // and the last 32 are kept. The slug "Deadbeef-Face-Plans-" adds 8 + 4 + 1 digits, so that
    // segment holds 45 and the first 13 fall away. Dashes, braces, outer whitespace and a trailing
    // slash make no difference, and upper case becomes lower.
    const QStringList inputs = {
        QStringLiteral("https://www.notion.so/acme/Deadbeef-Face-Plans-1f2e3d4c5b6a7980a1b2c3d4e5f60718?pvs=4"),
        QStringLiteral("https://www.notion.so/Deadbeef-Face-Plans-1f2e3d4c5b6a7980a1b2c3d4e5f60718#abcdef0123456789abcdef0123456789"),
        QStringLiteral("https://www.notion.so/acme/Plans-1f2e3d4c5b6a7980a1b2c3d4e5f60718/"),
        QStringLiteral("notion.so/acme/Cafe-Bad-1f2e3d4c5b6a7980a1b2c3d4e5f60718"),
        QStringLiteral("1F2E3D4C5B6A7980A1B2C3D4E5F60718"),
        QStringLiteral("1f2e3d4c5b6a7980a1b2c3d4e5f60718"),
        QStringLiteral("1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718"),
        QStringLiteral("  1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718\n"),
        QStringLiteral("\t https://www.notion.so/Plans-1f2e3d4c5b6a7980a1b2c3d4e5f60718?v=0123456789abcdef0123456789abcdef \r\n"),
        QStringLiteral("{1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718}"),
        // A title slug in another script, copied unencoded, with a query after
        // the id: still only the last path segment counts.
        QStringLiteral("https://www.notion.so/Caf\u00E9-Pl\u00E4ne-1f2e3d4c5b6a7980a1b2c3d4e5f60718?pvs=4"),
        QStringLiteral("www.notion.so/\u00C9t\u00E9-1f2e3d4c5b6a7980a1b2c3d4e5f60718?v=abc#d"),
        // Extra leading digits: only the last 32 count.
        QStringLiteral("abc1f2e3d4c5b6a7980a1b2c3d4e5f60718"),
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(normalizeIdentifier(input), expected);
    }
}

TEST(NotionIdentifier, TooFewDigitsFail)
{
    // Two of these links carry a complete id, but only in the query or the fragment, which are not
    // searched. "0123456789abcdefghij" has 20 characters but 16 hexadecimal digits. The full-width
    // text is 32 characters long, so a digit test that accepted more than ASCII would let it
    // through.
    const QStringList inputs = {
        QStringLiteral("1f2e3d4c5b6a7980a1b2c3d4e5f6071"), // 31 digits
        QStringLiteral("https://www.notion.so/"),
        QStringLiteral("https://www.notion.so/?p=1f2e3d4c5b6a7980a1b2c3d4e5f60718"),
        QStringLiteral("https://www.notion.so/Plans#1f2e3d4c5b6a7980a1b2c3d4e5f60718"),
        QStringLiteral(""),
        QStringLiteral("   \n"),
        QStringLiteral("0123456789abcdefghij"),
        // Full-width digits and letters are not ASCII hexadecimal digits.
        QStringLiteral("\uFF11\uFF26\uFF12\uFF45") + QString(28, QChar(u'\uFF10')),
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(orlinErrorOf([&] { normalizeIdentifier(input); }), OrlinError::destinationNotFound());
    }
}

TEST(NotionIdentifier, ResultIsAlwaysAscii)
{
    // Full-width digits mixed into a valid id are dropped, never copied into
    // the path.
    const QString mixed = QStringLiteral("1f2e3d4c5b6a7980a1b2c3d4e5f60718\uFF11\uFF12");
    // There are 32 ASCII digits followed by two full-width ones. Had those counted, the last 32
    // would begin two places later and the id would start with "2e3d".
    const QString id = normalizeIdentifier(mixed);
    EXPECT_EQ(id, QStringLiteral("1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718"));
    for (const QChar c : id) {
        EXPECT_LT(c.unicode(), 0x80);
    }
    EXPECT_EQ(hexadecimalDigits(QStringLiteral("A-b:\uFF21\uFF11z9")), QStringLiteral("ab9"));
}

// ---- the request routine -------------------------------------------------------

TEST(NotionRequester, SendsThreeHeadersAndPathSegments)
{
    auto transport = std::make_shared<test::ScriptedHTTPTransport>();
    transport->enqueue(200, R"({"ignored":true})");
    transport->enqueue(200);
    NotionRequester requester(transport, base());

    const HTTPResponse response = test::runTask(requester.send(
        HTTPMethod::get, QStringLiteral("pages/1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718"), QByteArray("{}"), QString()));
    EXPECT_EQ(response.body, QByteArray(R"({"ignored":true})"));
    // The space in "ds 1" must be encoded as %20, while the slashes must stay as separators. The
    // GET above is handed a body too, but only this POST may carry one to the transport.
    test::runTask(requester.send(HTTPMethod::post, QStringLiteral("data_sources/ds 1/query"), QByteArray("{\"a\":1}"),
                                 QStringLiteral("secret_token")));

    ASSERT_EQ(transport->requests().size(), 2u);
    const HTTPRequest& get = transport->requests()[0];
    EXPECT_EQ(get.method, HTTPMethod::get);
    EXPECT_EQ(get.url.text(), QStringLiteral("https://api.notion.com/v1/pages/1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718"));
    EXPECT_EQ(get.body, std::nullopt);
    const HTTPHeaders expectedGet{{QStringLiteral("Authorization"), QStringLiteral("Bearer ")},
                                  {QStringLiteral("Notion-Version"), QStringLiteral("2026-03-11")},
                                  {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    EXPECT_EQ(get.headers, expectedGet);

    const HTTPRequest& post = transport->requests()[1];
    EXPECT_EQ(post.method, HTTPMethod::post);
    EXPECT_EQ(post.url.text(), QStringLiteral("https://api.notion.com/v1/data_sources/ds%201/query"));
    EXPECT_EQ(post.body, QByteArray("{\"a\":1}"));
    EXPECT_EQ(post.headers.value(QStringLiteral("Authorization")), QStringLiteral("Bearer secret_token"));
    EXPECT_EQ(post.headers.size(), 3);
}

TEST(NotionRequester, UrlJoinsSegmentsOntoAnyBase)
{
    // No transport is needed, because url() only builds the address. A base that ends in a slash
    // must not lead to a double slash.
    NotionRequester slash(nullptr, *Url::parse(QStringLiteral("https://api.notion.com/v1/")));
    EXPECT_EQ(slash.url(QStringLiteral("pages/abc")).text(), QStringLiteral("https://api.notion.com/v1/pages/abc"));
    NotionRequester plain(nullptr, base());
    EXPECT_EQ(plain.url(QStringLiteral("search")).text(), QStringLiteral("https://api.notion.com/v1/search"));
    // "?" and "#" are encoded, so text in a path cannot start a query or a fragment.
    EXPECT_EQ(plain.url(QStringLiteral("pages/a?b#c")).text(), QStringLiteral("https://api.notion.com/v1/pages/a%3Fb%23c"));
}

TEST(NotionRequester, StatusesOutside2xxRaiseTheirError)
{
    auto transport = std::make_shared<test::ScriptedHTTPTransport>();
    // 199 and 300 lie just outside the range of success, and 299 is its last value. Each run()
    // takes the next answer, so the checks below must keep this order.
    transport->enqueue(199);
    transport->enqueue(300);
    transport->enqueue(204);
    transport->enqueue(299);
    NotionRequester requester(transport, base());
    auto run = [&] { test::runTask(requester.send(HTTPMethod::patch, QStringLiteral("pages/x"), QByteArray("{}"), QStringLiteral("t"))); };
    EXPECT_EQ(orlinErrorOf(run).statusCode(), 199);
    EXPECT_EQ(orlinErrorOf(run).statusCode(), 300);
    EXPECT_NO_THROW(run());
    EXPECT_NO_THROW(run());
}

TEST(NotionRequester, OrdinaryRequestsPassTransportFailuresOn)
{
    auto transport = std::make_shared<test::ScriptedHTTPTransport>();
    transport->enqueueError(OrlinError::transportFailure(QStringLiteral("Network request failed.")));
    transport->enqueueError(OrlinError::invalidResponse());
    transport->enqueue(500);
    NotionRequester requester(transport, base());
    // Without the final argument the request does not count as creating a page, so failures keep
    // their own kind and even a 500 stays retryable.
    auto run = [&] { test::runTask(requester.send(HTTPMethod::patch, QStringLiteral("pages/x"), QByteArray("{}"), QStringLiteral("t"))); };
    EXPECT_EQ(orlinErrorOf(run), OrlinError::transportFailure(QStringLiteral("Network request failed.")));
    EXPECT_EQ(orlinErrorOf(run), OrlinError::invalidResponse());
    EXPECT_EQ(orlinErrorOf(run), OrlinError::retryableServiceFailure(500));
}

TEST(NotionRequester, PageCreationFailuresThatMayHaveCreatedThePageAreAmbiguous)
{
    auto transport = std::make_shared<test::ScriptedHTTPTransport>();
    // This failure and the five statuses after it leave open whether a page was made. For other
    // requests those statuses are retryable; here a repeat could create a second page, so all six
    // must come out ambiguous.
    transport->enqueueError(OrlinError::transportFailure(QStringLiteral("Network request failed.")));
    for (int status : {409, 500, 502, 503, 504}) {
        transport->enqueue(status);
    }
    transport->enqueue(429, {}, {{QStringLiteral("retry-after"), QStringLiteral("3")}});
    transport->enqueue(404);
    transport->enqueue(401);
    transport->enqueue(422);
    transport->enqueueError(OrlinError::invalidResponse());
    NotionRequester requester(transport, base());
    auto run = [&] { test::runTask(requester.send(HTTPMethod::post, QStringLiteral("pages"), QByteArray("{}"), QStringLiteral("t"), true)); };

    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(orlinErrorOf(run), OrlinError::ambiguousDelivery()) << i;
    }
    // Without a limiter the 429 is raised at once: one run() takes one answer, and the next call
    // already meets the 404. These refusals leave no doubt about a page, so they keep their kind.
    EXPECT_EQ(orlinErrorOf(run), OrlinError::rateLimited(3.0));
    EXPECT_EQ(orlinErrorOf(run), OrlinError::destinationNotFound());
    EXPECT_EQ(orlinErrorOf(run), OrlinError::authenticationFailed());
    EXPECT_EQ(orlinErrorOf(run).kind(), OrlinError::Case::permanentServiceFailure);
    EXPECT_EQ(orlinErrorOf(run), OrlinError::invalidResponse());
}

TEST(NotionRequester, APageRequestThatNeverLeftIsNoDoubt)
{
    // Nothing was sent (the connection was refused): no page can exist, and
    // the capture may be sent again by itself.
    const OrlinError unsent = OrlinError::transportFailure(QStringLiteral("Network request failed."), false);
    auto transport = std::make_shared<test::ScriptedHTTPTransport>();
    // The false given to this failure marks it as one where nothing was sent. The same failure
    // without it turns ambiguous in the test above, so that argument alone decides.
    transport->enqueueError(unsent);
    NotionRequester requester(transport, base());
    EXPECT_EQ(orlinErrorOf([&] {
                  test::runTask(requester.send(HTTPMethod::post, QStringLiteral("pages"), QByteArray("{}"), QStringLiteral("t"), true));
              }),
              unsent);
}

TEST(NotionRequester, UndecodableSuccessIsAmbiguousOnlyWhenCreating)
{
    auto transport = std::make_shared<test::ScriptedHTTPTransport>();
    // There is no "id", so decoding into PageResponse must fail; a page may exist all the same,
    // because the status was 200.
    transport->enqueue(200, R"({"object":"page"})");
    transport->enqueue(200, "<html>");
    // The same body as the first answer, but met by a GET that creates nothing, so here the
    // decoding error must come through as it is.
    transport->enqueue(200, R"({"object":"page"})");
    transport->enqueue(200, R"({"id":"p1","url":null})");
    NotionRequester requester(transport, base());

    EXPECT_EQ(orlinErrorOf([&] {
                  test::runTask(requester.sendDecoding<PageResponse>(HTTPMethod::post, QStringLiteral("pages"),
                                                                     QByteArray("{}"), QStringLiteral("t"), true));
              }),
              OrlinError::ambiguousDelivery());
    EXPECT_EQ(orlinErrorOf([&] {
                  test::runTask(requester.sendDecoding<PageResponse>(HTTPMethod::post, QStringLiteral("pages"),
                                                                     QByteArray("{}"), QStringLiteral("t"), true));
              }),
              OrlinError::ambiguousDelivery());
    // Elsewhere the decoder's own error passes through unmapped.
    EXPECT_THROW(test::runTask(requester.sendDecoding<PageResponse>(HTTPMethod::get, QStringLiteral("pages/x"),
                                                                    std::nullopt, QStringLiteral("t"))),
                 json::DecodingError);
    // A null url is allowed and becomes nullopt, whereas the missing id above made decoding fail.
    const PageResponse page = test::runTask(requester.sendDecoding<PageResponse>(
        HTTPMethod::post, QStringLiteral("pages"), QByteArray("{}"), QStringLiteral("t"), true));
    EXPECT_EQ(page, (PageResponse{QStringLiteral("p1"), std::nullopt}));
}

} // namespace

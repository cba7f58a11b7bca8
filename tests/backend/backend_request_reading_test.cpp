// What the local backend reads from its clients before any database work:
// request framing, table queries and access tokens. No cluster needed.

#include "backend/crypto.h"
#include "backend/http_server.h"
#include "backend/rest_service.h"

#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tt::backend;

namespace {

using Status = RequestFrame::Status;

// The statement that gets built is thrown away, since only the refusal matters here.
// TableQueryProblem is the one exception taken as a refusal; another kind escapes and fails the
// test instead of passing for one.
bool refusedQuery(const QString& table, const QList<QPair<QString, QString>>& query)
{
    try {
        buildTableQuery(table, query);
        return false;
    } catch (const TableQueryProblem&) {
        return true;
    }
}

} // namespace

TEST(BackendRequestReading, RequestsAreFramedOneAfterTheOtherFromTheBuffer)
{
    const QByteArray get = "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n\r\n";
    // The query has both ways of escaping: the plus must come out as a space and %41 as "A".
    // Content-Length 3 matches "abc", so dropping the last byte leaves the body one short.
    const QByteArray post = "POST /rest/v1/rpc/f?a=1+2&b=%41 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
    struct Case {
        const char* name;
        QByteArray buffer;
        Status status;
        qsizetype size;
        int refusal;
    };
    // A partial or refused frame has size 0; a complete one has the length of the first request
    // alone, so what follows it, a second request or the stray "GET", is not counted. The refusal
    // is an HTTP status, 0 when there is none. 4194305 is 4 MiB plus one byte, and it is refused
    // from the header alone, with no body in the buffer.
    const Case cases[] = {
        {"head still open", "GET / HTTP/1.1\r\nHost: x\r\n", Status::partialHead, 0, 0},
        {"body still on its way", post.left(post.size() - 1), Status::partialBody, 0, 0},
        {"one request of two", get + post, Status::complete, get.size(), 0},
        {"a body by its length", post + "GET", Status::complete, post.size(), 0},
        {"head without an end past the limit", "GET /" + QByteArray(HttpServer::kHeadLimit, 'a'), Status::refused, 0, 431},
        {"no request line", "\r\n\r\n", Status::refused, 0, 400},
        {"signed length", "POST / HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", Status::refused, 0, 400},
        {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", Status::refused, 0, 501},
        {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n", Status::refused, 0, 413},
    };
    for (const Case& c : cases) {
        const RequestFrame frame = frameRequest(c.buffer);
        EXPECT_EQ(frame.status, c.status) << c.name;
        EXPECT_EQ(frame.size, c.size) << c.name;
        EXPECT_EQ(frame.refusal, c.refusal) << c.name;
        // A request is handed out exactly when the frame is complete, so a partial or refused
        // frame has nothing that could be acted on.
        EXPECT_EQ(frame.request.has_value(), c.status == Status::complete) << c.name;
    }
    const RequestFrame frame = frameRequest(post);
    // The checks below dereference the optional, so the test has to stop here when it is empty.
    ASSERT_TRUE(frame.request);
    EXPECT_EQ(frame.request->body, "abc");
    EXPECT_EQ(frame.request->queryValue(QStringLiteral("a")), QStringLiteral("1 2"));
    EXPECT_EQ(frame.request->queryValue(QStringLiteral("b")), QStringLiteral("A"));
}

TEST(BackendRequestReading, NamesInTableQueriesAreWholeIdentifiers)
{
    // "$" alone also matched before a final line feed, so "name\n" passed as
    // a name and went into the statement.
    const QString table = QStringLiteral("orlin_records");
    struct Case {
        const char* name;
        QString table;
        QList<QPair<QString, QString>> query;
        bool refused;
    };
    // A line feed at the end of the select list is trimmed away and accepted, while one inside a
    // name, or before the dot that ends a name, is refused. PostgreSQL keeps at most 63 bytes of
    // an identifier, so a name of 64 is one too long.
    const Case cases[] = {
        {"plain names", table, {{QStringLiteral("select"), QStringLiteral("id,title")}, {QStringLiteral("order"), QStringLiteral("id.desc")}}, false},
        {"table with a line feed", table + u'\n', {}, true},
        {"selected columns are trimmed first", table, {{QStringLiteral("select"), QStringLiteral("id, title\n")}}, false},
        {"selected column with a line feed inside", table, {{QStringLiteral("select"), QStringLiteral("id,ti\ntle")}}, true},
        {"filtered column with a line feed", table, {{QStringLiteral("id\n"), QStringLiteral("eq.1")}}, true},
        {"ordered column with a line feed", table, {{QStringLiteral("order"), QStringLiteral("id\n.asc")}}, true},
        {"column in a tree with a line feed", table, {{QStringLiteral("or"), QStringLiteral("(id\n.eq.1,title.eq.x)")}}, true},
        {"name of 64 characters", QString(64, u'a'), {}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusedQuery(c.table, c.query), c.refused) << c.name;
    }
}

TEST(BackendRequestReading, TokenExpiryIsReadWithoutOverflow)
{
    // A claim converted to 64 bits as it was, past 2^63, is undefined
    // behaviour; the whole second it names is what counts.
    ASSERT_TRUE(crypto::initialize());
    const QByteArray secret = "a-secret-of-thirty-two-bytes-xxx";
    // The time is handed to verifyToken rather than read from a clock, so the cases around the
    // current second give the same result on each run.
    const qint64 now = 1772357400;
    struct Case {
        const char* name;
        double exp;
        bool accepted;
    };
    // The expiry must lie in a later second than now. Half a second ahead still names the second
    // 1772357400, so it counts as expired just like now itself. 1e300 is far above 2^63, about
    // 9.2e18, and must read as far in the future, not wrap round into the past.
    const Case cases[] = {
        {"a second ahead", double(now + 1), true},
        {"now", double(now), false},
        {"within the current second", double(now) + 0.5, false},
        {"past 2^63", 1e300, true},
        {"before -2^63", -1e300, false},
    };
    for (const Case& c : cases) {
        const QString token = crypto::signToken(QJsonObject{{QStringLiteral("exp"), c.exp}, {QStringLiteral("role"), QStringLiteral("anon")}}, secret);
        // Signing and checking use the same secret, so the expiry is the only thing that differs
        // between the cases.
        const crypto::VerifiedToken verified = crypto::verifyToken(token, secret, now);
        EXPECT_EQ(verified.claims.has_value(), c.accepted) << c.name;
        if (!c.accepted) {
            // The reason is checked as well, so that a token refused for something else, such as
            // its signature, does not pass for an expired one.
            EXPECT_EQ(verified.problem, crypto::TokenProblem::expired) << c.name;
        }
    }
}

// The HTTP/1.1 core under both loopback servers: the two readings of a head
// side by side, where they agree and where each server's clients rely on
// them differing; the search for a head's end; the choice of the connection
// that gives way; the bytes of an answer.

#include "core/http/head_reading.h"
#include "core/http/place_sharing.h"
#include "core/http/response_writing.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tt::http;

namespace {

// Expected result of one reading. Length and keepAlive matter only when the problem is none, so a
// refused head is written as just {malformed}.
struct Judged {
    HeadProblem problem;
    qint64 length = 0;
    bool keepAlive = false;
};

void expectJudged(const char* name, const char* reading, const HeadFraming<QByteArrayView>& framing, const Judged& expected)
{
    EXPECT_EQ(framing.problem, expected.problem) << name << " (" << reading << ")";
    if (expected.problem == HeadProblem::none) {
        EXPECT_EQ(framing.contentLength, expected.length) << name << " (" << reading << ")";
        EXPECT_EQ(framing.keepAlive, expected.keepAlive) << name << " (" << reading << ")";
    }
}

} // namespace

// Each head is given without its closing blank line and is framed twice, once per reading.
TEST(HttpCore, TheTwoReadingsOfAHeadAgreeAndDifferWhereTheirServersNeedThem)
{
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    const HeadProblem none = HeadProblem::none;
    const HeadProblem malformed = HeadProblem::malformed;
    struct Case {
        const char* name;
        QByteArray head;
        Judged lenient;
        Judged strict;
    };
    // Where a head has two faults, the order of checks shows: with a bad length and a chunked
    // coding, the lenient reading reports the coding and the strict one the malformed length. For
    // plain HTTP/1.0 the lenient reading closes the connection unless keep-alive is asked for,
    // while the strict one keeps it open. The NUL row passes its size, 37, because the text would
    // otherwise end at the NUL.
    const Case cases[] = {
        {"plain", "GET / HTTP/1.1\r\nHost: x", {none, 0, true}, {none, 0, true}},
        {"a length", "POST /a HTTP/1.1\r\ncontent-LENGTH:  12 ", {none, 12, true}, {none, 12, true}},
        {"two spaces in the request line", "GET  / HTTP/1.1", {none, 0, true}, {malformed}},
        {"no version", "GET /", {none, 0, false}, {malformed}},
        {"a target not from the root", "GET x HTTP/1.1", {none, 0, true}, {malformed}},
        {"one word", "GET", {malformed}, {malformed}},
        {"a header line without a colon", "GET / HTTP/1.1\r\nNoColon", {none, 0, true}, {malformed}},
        {"a header line without a name", "GET / HTTP/1.1\r\n: x", {none, 0, true}, {malformed}},
        {"a signed length", "POST / HTTP/1.1\r\nContent-Length: +3", {none, 3, true}, {malformed}},
        {"a negative length", "POST / HTTP/1.1\r\nContent-Length: -3", {HeadProblem::badLength}, {malformed}},
        {"two lengths that differ", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4", {HeadProblem::badLength}, {none, 4, true}},
        {"a length beyond 64 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999", {none, most, true}, {malformed}},
        {"a bad length and a coding", "POST / HTTP/1.1\r\nContent-Length: x\r\nTransfer-Encoding: chunked", {HeadProblem::chunked}, {malformed}},
        {"chunked last", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked", {HeadProblem::chunked}, {HeadProblem::chunked}},
        {"another coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip", {HeadProblem::unsupportedCoding}, {HeadProblem::unsupportedCoding}},
        {"HTTP/1.0", "GET / HTTP/1.0", {none, 0, false}, {none, 0, true}},
        {"HTTP/1.0 kept alive", "GET / HTTP/1.0\r\nConnection: Upgrade, Keep-Alive", {none, 0, true}, {none, 0, true}},
        {"closed", "GET / HTTP/1.1\r\nConnection: CLOSE", {none, 0, false}, {none, 0, false}},
        {"an option that only holds close", "GET / HTTP/1.1\r\nConnection: closed-loop", {none, 0, true}, {none, 0, false}},
        // The strict reading has always read its length as a C string's number.
        {"a length ended by a NUL", QByteArray("POST / HTTP/1.1\r\nContent-Length: 4 \0x", 37), {HeadProblem::badLength}, {none, 4, true}},
        {"lines ended by LF alone", "POST / HTTP/1.1\nContent-Length: 2", {none, 0, true}, {none, 2, true}},
    };
    for (const Case& c : cases) {
        expectJudged(c.name, "lenient", frameHead(c.head, Reading::lenient), c.lenient);
        expectJudged(c.name, "strict", frameHead(c.head, Reading::strict), c.strict);
    }
    // Covers the fields that expectJudged does not compare. "100-Continue" is matched without
    // regard to case, and the target keeps its query.
    const auto expecting = frameHead("PUT /t?q HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 1", Reading::lenient);
    EXPECT_TRUE(expecting.expectsContinue);
    EXPECT_EQ(expecting.method, QByteArrayView("PUT"));
    EXPECT_EQ(expecting.target, QByteArrayView("/t?q"));
}

TEST(HttpCore, AHeadsEndIsFoundHoweverItsBytesArrive)
{
    const QByteArray request = "GET / HTTP/1.1\r\nHost: x\r\n\r\nnext";
    // Each step size cuts the request at different places; step 1 splits the four closing bytes at
    // each possible point.
    for (qsizetype step = 1; step <= request.size(); ++step) {
        HeadEndFinder finder;
        qsizetype found = -1;
        // The finder gets the whole buffer so far, not just the new piece, so its result counts
        // from the start. The bound goes one step past the end to let a short last piece in: with
        // step 20 the sizes are 20, then 40 cut to 31.
        for (qsizetype size = step; found < 0 && size <= request.size() + step; size += step) {
            found = finder.find(QByteArrayView(request).first(std::min(size, request.size())));
        }
        EXPECT_EQ(found, request.indexOf("\r\n\r\n")) << "in pieces of " << step;
    }
    HeadEndFinder finder;
    EXPECT_EQ(finder.find("GET / HTTP/1.1\r\n"), -1);
    // After a reset the finder starts on a new buffer, so the position found is 0 and owes nothing
    // to the 16 bytes seen before.
    finder.reset();
    EXPECT_EQ(finder.find("\r\n\r\n"), 0);
}

// The user is chosen first, then the holder within that user: lowest rank, and among equal ranks
// the smallest last number, which is the oldest.
TEST(HttpCore, TheUserHoldingTheMostPlacesGivesWayWithItsWeakestClaim)
{
    using Holder = PlaceHolder<int>;
    struct Case {
        const char* name;
        uid_t newcomer;
        std::vector<Holder> holders;
        std::optional<int> chosen;
    };
    // The newcomer's user is counted with the place it asks for. In the third case user 1000 holds
    // two and counts as three against two, so its own holder 2 gives way. In the fourth, one plus
    // one ties with two, and a tie goes against the other user, so holder 3 is chosen.
    const Case cases[] = {
        {"nobody may give way", 1000, {}, std::nullopt},
        {"the flooding user's own, however weak the newcomer's", 1000, {{1, 1000, 0, 1}, {2, 2000, 1, 4}, {3, 2000, 1, 2}, {4, 2000, 2, 3}}, 3},
        {"the newcomer counts with its own", 1000, {{1, 1000, 1, 5}, {2, 1000, 1, 4}, {3, 2000, 0, 1}, {4, 2000, 1, 3}}, 2},
        {"between equals the newcomer's user last", 1000, {{1, 1000, 0, 1}, {2, 2000, 1, 9}, {3, 2000, 1, 8}}, 3},
        {"the lower rank before the older one", 1000, {{1, 2000, 1, 1}, {2, 2000, 0, 7}}, 2},
        {"among equal ranks the oldest", 1000, {{1, 2000, 2, 8}, {2, 2000, 2, 3}, {3, 2000, 2, 5}}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(placeFor(c.newcomer, c.holders), c.chosen) << c.name;
    }
    // A user who holds no place has none to give up, even though another user does.
    EXPECT_EQ(leastClaimOf<int>(3000, {{1, 2000, 0, 1}}), std::nullopt);
}

TEST(HttpCore, AnAnswerIsItsStatusLineHeadersInOrderAndBody)
{
    ResponseWriter writer(404, "Not Found", 2);
    writer.header("Content-Type", QByteArrayView("text/plain"));
    writer.header("X-Name", QStringView(u"caf\u00e9"));
    EXPECT_EQ(writer.finish("no"), QByteArray("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nX-Name: caf\xc3\xa9\r\n\r\nno"));
    EXPECT_FALSE(breaksHeaderLine("text/plain"));
    // CR, LF and NUL each break a header line. The NUL text needs its size of 3, or it would be
    // cut to "a", and failures print as hex because these bytes are not visible.
    for (const QByteArray& text : {QByteArray("a\rb"), QByteArray("a\nb"), QByteArray("a\0b", 3)}) {
        EXPECT_TRUE(breaksHeaderLine(text)) << text.toHex().constData();
    }
}

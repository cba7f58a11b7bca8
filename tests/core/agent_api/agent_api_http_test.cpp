/*
 * Checks the agent API's HTTP reading and writing against exact bytes. parseRequest reads a whole
 * buffer at once and is the yardstick: RequestReader, fed in pieces, has to arrive at the same
 * request, and frameAsciiHead, working on raw bytes, has to agree with the decoded reading of
 * parseHead. A reader reports incomplete until a request is whole; refused comes with a
 * HeadProblem that refusal turns into a response, while tooLarge comes with none. After complete,
 * request and keepsAlive speak of the current request, and startNext moves on to whatever bytes
 * are already held.
 */
#include "core/agent_api/agent_api_http.h"

#include <gtest/gtest.h>
#include <limits>
#include <random>

using namespace tt;
using namespace tt::agent_api_http;

TEST(AgentAPIHttp, ParsesWholeBuffers)
{
    // The expected method, path and body are compared only when a request comes back, so the rows
    // without one leave them empty.
    struct Case {
        const char* name;
        QByteArray bytes;
        // False covers both a request that is still unfinished and one that no further byte could
        // finish, because parseRequest answers with an optional alone. The reader's Status is what
        // tells the two apart.
        bool complete;
        QString method;
        QString path;
        QByteArray body;
    };
    const std::vector<Case> cases = {
        {"plain GET", "GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n", true, "GET", "/v1/health", ""},
        {"method upper-cased", "get /v1/health HTTP/1.1\r\n\r\n", true, "GET", "/v1/health", ""},
        {"runs of spaces", "POST    /v1/tasks   HTTP/1.1\r\n\r\n", true, "POST", "/v1/tasks", ""},
        {"no version", "GET /v1/health\r\n\r\n", true, "GET", "/v1/health", ""},
        {"query cut", "GET /v1/tasks?x=1&y=2 HTTP/1.1\r\n\r\n", true, "GET", "/v1/tasks", ""},
        {"only ?", "GET ? HTTP/1.1\r\n\r\n", true, "GET", "/", ""},
        {"only ???", "GET ??? HTTP/1.1\r\n\r\n", true, "GET", "/", ""},
        {"leading ? skipped", "GET ?/v1/health?q HTTP/1.1\r\n\r\n", true, "GET", "/v1/health", ""},
        {"body by length", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcdEXTRA", true, "POST", "/v1/tasks", "abcd"},
        {"body short", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcd", false, "", "", ""},
        {"no length: empty body", "POST /v1/tasks HTTP/1.1\r\n\r\nabcd", true, "POST", "/v1/tasks", ""},
        {"length in letters is refused", "POST /v1/tasks HTTP/1.1\r\nContent-Length: ten\r\n\r\nabcd", false, "", "", ""},
        {"plus sign", "POST /v1/tasks HTTP/1.1\r\nContent-Length: +2\r\n\r\nabcd", true, "POST", "/v1/tasks", "ab"},
        {"minus zero", "POST /v1/tasks HTTP/1.1\r\nContent-Length: -0\r\n\r\nabcd", true, "POST", "/v1/tasks", ""},
        {"negative length never completes", "POST /v1/tasks HTTP/1.1\r\nContent-Length: -1\r\n\r\nabcd", false, "", "", ""},
        {"huge length never completes", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\nabcd", false, "", "", ""},
        {"largest 64-bit length", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\nabcd", false, "", "", ""},
        {"chunked is refused", "POST /v1/tasks HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", false, "", "", ""},
        {"no head end", "GET /v1/health HTTP/1.1\r\nHost: x\r\n", false, "", "", ""},
        {"bare LF lines", "GET /v1/health HTTP/1.1\nHost: x\n\n", false, "", "", ""},
        {"single word", "GET\r\n\r\n", false, "", "", ""},
        {"tab is no separator", "GET\t/v1/health\r\n\r\n", false, "", "", ""},
        {"not UTF-8", "GET /v1/\xff\xfe HTTP/1.1\r\n\r\n", false, "", "", ""},
        {"empty", "", false, "", "", ""},
    };
    for (const auto& c : cases) {
        const auto request = parseRequest(c.bytes);
        // An ASSERT ends the whole test at the first wrong row; the name streamed into it is what
        // identifies that row.
        ASSERT_EQ(request.has_value(), c.complete) << c.name;
        if (request) {
            EXPECT_EQ(request->method, c.method) << c.name;
            EXPECT_EQ(request->path, c.path) << c.name;
            EXPECT_EQ(request->body, c.body) << c.name;
        }
    }
}

TEST(AgentAPIHttp, HeaderNamesAndValues)
{
    // Each line bends one rule: blanks around the name and value are trimmed, a line without a
    // colon is dropped, names are lower-cased, a repeated name keeps its last value, and the split
    // is at the first colon, so "a:b: c" stays whole.
    const auto request = parseRequest(
        "POST /v1/tasks HTTP/1.1\r\n"
        "Content-Type :\tapplication/json  \r\n"
        "no colon here\r\n"
        "Authorization: Bearer old\r\n"
        "authorization: Bearer new\r\n"
        "X-Empty:\r\n"
        "X-Colons: a:b: c\r\n"
        "\r\n");
    ASSERT_TRUE(request.has_value());
    // Comparing the whole map also proves that the line without a colon left no entry behind. The
    // extra parentheses keep the commas of the braced list from being taken as macro arguments.
    EXPECT_EQ(request->headers,
              (QMap<QString, QString>{{"content-type", "application/json"},
                                      {"authorization", "Bearer new"},
                                      {"x-empty", ""},
                                      {"x-colons", "a:b: c"}}));
}

// Text that is no number, or is below zero, gives no value, while "-0" is still zero. A number
// above the 64-bit range is held at the maximum instead of being rejected: 9223372036854775808
// gives 9223372036854775807. That keeps an enormous length a size problem, answered as too large,
// and not a malformed header.
TEST(AgentAPIHttp, ContentLengthText)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    const std::vector<std::pair<QString, std::optional<qint64>>> cases = {
        {"0", 0}, {"12", 12}, {"+12", 12}, {"-12", std::nullopt}, {"-0", 0}, {"", std::nullopt}, {"+", std::nullopt},
        {"-", std::nullopt}, {"1 2", std::nullopt}, {"0x10", std::nullopt}, {"12a", std::nullopt},
        {"9223372036854775807", max}, {"9223372036854775808", max},
        {"-9223372036854775809", std::nullopt},
    };
    // The text is printed with a failure because these rows have no names.
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(contentLength(text), expected) << qPrintable(text);
    }
}

TEST(AgentAPIHttp, ReaderMatchesWholeBufferParsingByteByByte)
{
    // The trailing "rest" lies beyond the declared three bytes, so the loop has to stop at the "c"
    // with input left over, and the extra bytes must not reach the body.
    const QByteArray bytes = "POST /v1/tasks?q HTTP/1.1\r\nContent-Length: 3\r\nX: y\r\n\r\nabcrest";
    RequestReader reader;
    RequestReader::Status status = RequestReader::Status::incomplete;
    qsizetype fed = 0;
    while (status == RequestReader::Status::incomplete && fed < bytes.size()) {
        // One byte is handed over before fed is raised, so bytes.left(fed) below is exactly what
        // the reader has received so far.
        status = reader.append(QByteArrayView(bytes).sliced(fed, 1));
        ++fed;
        // Checked after each byte, this catches a reader that completes too early as well as one
        // that completes too late.
        EXPECT_EQ(status == RequestReader::Status::complete, parseRequest(bytes.left(fed)).has_value()) << fed;
    }
    ASSERT_EQ(status, RequestReader::Status::complete);
    EXPECT_EQ(reader.request(), *parseRequest(bytes));
    EXPECT_EQ(reader.request().body, QByteArray("abc"));
}

TEST(AgentAPIHttp, ReaderLimit)
{
    const QByteArray head = "GET /v1/health HTTP/1.1\r\nContent-Length: ";
    // A request of exactly the limit is parsed.
    auto exactly = [&](qsizetype total) {
        QByteArray request = head;
        qsizetype length = 0;
        // The length's digits change the head size; settle on a fixed point.
        for (int i = 0; i < 3; ++i) {
            length = total - (head.size() + QByteArray::number(length).size() + 4);
        }
        request += QByteArray::number(length) + "\r\n\r\n" + QByteArray(length, 'x');
        return request;
    };
    const QByteArray limit = exactly(kRequestLimit);
    // Checks the builder itself, since the two expectations below mean nothing if the request
    // misses the limit by a byte.
    ASSERT_EQ(limit.size(), kRequestLimit);
    RequestReader ok;
    EXPECT_EQ(ok.append(limit), RequestReader::Status::complete);

    RequestReader over;
    // The request inside still ends exactly at the limit; the single byte behind it is enough to
    // go over. The limit therefore counts what the reader is given, not just the request it
    // frames.
    EXPECT_EQ(over.append(limit + "y"), RequestReader::Status::tooLarge);

    // No head end ever arrives here, so the limit has to hold without a known length, and it has
    // to add up over separate appends.
    RequestReader trickle;
    EXPECT_EQ(trickle.append(QByteArray(kRequestLimit, 'a')), RequestReader::Status::incomplete);
    EXPECT_EQ(trickle.append("a"), RequestReader::Status::tooLarge);
}

TEST(AgentAPIHttp, ReasonPhrases)
{
    // The last two rows show the fallback: a status without a phrase of its own, such as 418 or
    // 204, is given the phrase of 500.
    const std::vector<std::pair<qint64, const char*>> cases = {
        {200, "OK"}, {201, "Created"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"},
        {404, "Not Found"}, {413, "Content Too Large"}, {415, "Unsupported Media Type"},
        {422, "Unprocessable Content"}, {503, "Service Unavailable"}, {500, "Internal Server Error"},
        {100, "Continue"}, {411, "Length Required"}, {501, "Not Implemented"},
        {418, "Internal Server Error"}, {204, "Internal Server Error"},
    };
    for (const auto& [status, phrase] : cases) {
        EXPECT_EQ(reasonPhrase(status), QString::fromUtf8(phrase)) << status;
    }
}

TEST(AgentAPIHttp, ResponseHeadSortedWithFramingHeaders)
{
    // The caller's headers are merged with the framing ones. Connection is given as keep-alive but
    // written as close, and Cache-Control is added. Names sort by case-sensitive order, which puts
    // every capital before the small letters, so "content-length" comes after "X-Zeta".
    AgentAPIHTTPResponse response;
    response.statusCode = 201;
    response.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Connection", "keep-alive"},
                        {"content-length", "999"}, {"X-Zeta", "z"}};
    // The accented letter is two bytes in UTF-8, so these 9 characters make a Content-Length of
    // 10; counting characters would cut the body short.
    response.body = "{\"a\":\"\xc3\xa9\"}";
    EXPECT_EQ(serializeResponse(response),
              QByteArray("HTTP/1.1 201 Created\r\n"
                         "Cache-Control: no-store\r\n"
                         "Connection: close\r\n"
                         "Content-Length: 10\r\n"
                         "Content-Type: application/json; charset=utf-8\r\n"
                         "X-Zeta: z\r\n"
                         "content-length: 999\r\n"
                         "\r\n") +
                  response.body);

    // A plain response has no headers of its own, so just the three framing headers appear, with
    // the 26 bytes of the text counted for the length.
    EXPECT_EQ(serializeResponse(plainResponse(413, kTooLargeBody)),
              QByteArray("HTTP/1.1 413 Content Too Large\r\nCache-Control: no-store\r\nConnection: close\r\n"
                         "Content-Length: 26\r\n\r\nRequest body is too large."));
}

// A head that cannot be framed is refused as soon as it has arrived: nothing
// the client sends after it could mend it.
TEST(AgentAPIHttp, HeadsThatCannotBeServedAreRefusedOnArrival)
{
    using Status = RequestReader::Status;
    struct Case {
        const char* name;
        QByteArray head;
        Status status;
        HeadProblem problem;
        // Compared for refused rows only, because refusal takes a HeadProblem and the other rows
        // have none.
        qint64 answer;
    };
    // Chunked is reported even when a Content-Length stands beside it, and is matched in any case
    // as the last coding of a list. Two lengths conflict only if they differ; the same one twice
    // is accepted and the reader waits for the body. A declared length beyond the limit is turned
    // down from the head alone, before a single body byte has come.
    const std::vector<Case> cases = {
        {"length in letters", "POST /v1/tasks HTTP/1.1\r\nContent-Length: ten", Status::refused, HeadProblem::badLength, 400},
        {"empty length", "POST /v1/tasks HTTP/1.1\r\nContent-Length:", Status::refused, HeadProblem::badLength, 400},
        {"negative length", "POST /v1/tasks HTTP/1.1\r\nContent-Length: -1", Status::refused, HeadProblem::badLength, 400},
        {"two lengths that differ", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 4\r\ncontent-length: 5", Status::refused, HeadProblem::badLength, 400},
        {"chunked", "POST /v1/tasks HTTP/1.1\r\nTransfer-Encoding: chunked", Status::refused, HeadProblem::chunked, 411},
        {"chunked last, any case", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 4\r\ntransfer-encoding: gzip, Chunked ", Status::refused, HeadProblem::chunked, 411},
        {"another coding", "POST /v1/tasks HTTP/1.1\r\nTransfer-Encoding: gzip", Status::refused, HeadProblem::unsupportedCoding, 501},
        {"single word", "HEALTH", Status::refused, HeadProblem::malformed, 400},
        {"not UTF-8", "GET /v1/\xc3\x28 HTTP/1.1", Status::refused, HeadProblem::malformed, 400},
        {"body beyond the limit", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 1048576", Status::tooLarge, HeadProblem::none, 413},
        {"largest 64-bit length", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 9223372036854775807", Status::tooLarge, HeadProblem::none, 413},
        {"length beyond 64 bits", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 99999999999999999999999", Status::tooLarge, HeadProblem::none, 413},
        {"the same length twice", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 4", Status::incomplete, HeadProblem::none, 0},
    };
    for (const auto& c : cases) {
        RequestReader reader;
        // The blank line that ends the head is added here, and nothing follows it, so the status
        // rests on the head alone.
        EXPECT_EQ(reader.append(c.head + "\r\n\r\n"), c.status) << c.name;
        EXPECT_EQ(reader.problem(), c.problem) << c.name;
        if (c.status == Status::refused) {
            EXPECT_EQ(refusal(reader.problem()).statusCode, c.answer) << c.name;
        }
    }
    EXPECT_EQ(refusal(HeadProblem::chunked).body, QByteArray(kLengthRequiredBody));
    EXPECT_EQ(refusal(HeadProblem::unsupportedCoding).body, QByteArray(kUnsupportedCodingBody));
    EXPECT_EQ(refusal(HeadProblem::badLength).body, QByteArray(kMalformedBody));
}

TEST(AgentAPIHttp, ExpectContinueIsWantedOnlyWhileAGoodBodyIsAwaited)
{
    // The value is spelled "100-Continue" because the match has to ignore case. The reader asks
    // for a continue only between the end of the head and the end of the body.
    const QByteArray head = "POST /v1/tasks HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-Continue\r\n\r\n";
    RequestReader waiting;
    EXPECT_FALSE(waiting.wantsContinue());
    // Twenty bytes end inside the first line, after "HTTP/", so the Expect header has not been
    // seen yet.
    EXPECT_EQ(waiting.append(head.left(20)), RequestReader::Status::incomplete);
    EXPECT_FALSE(waiting.wantsContinue()); // no head yet
    EXPECT_EQ(waiting.append(head.mid(20)), RequestReader::Status::incomplete);
    EXPECT_TRUE(waiting.wantsContinue());
    EXPECT_EQ(waiting.append("abcd"), RequestReader::Status::complete);
    EXPECT_FALSE(waiting.wantsContinue());
    EXPECT_EQ(waiting.request().body, QByteArray("abcd"));

    // With the body already there, a client is waiting for nothing, so no interim answer is due
    // although the header asks for one.
    RequestReader whole;
    EXPECT_EQ(whole.append(head + "abcd"), RequestReader::Status::complete);
    EXPECT_FALSE(whole.wantsContinue());

    RequestReader other;
    other.append("POST /v1/tasks HTTP/1.1\r\nContent-Length: 4\r\nExpect: something-else\r\n\r\n");
    EXPECT_FALSE(other.wantsContinue());

    // Inviting the body of a request that is about to be turned down would make the client send it
    // for nothing, so the size decides before the expectation does.
    RequestReader tooLarge;
    EXPECT_EQ(tooLarge.append("POST /v1/tasks HTTP/1.1\r\nContent-Length: 2000000\r\nExpect: 100-continue\r\n\r\n"),
              RequestReader::Status::tooLarge);
    EXPECT_FALSE(tooLarge.wantsContinue());
}

namespace {

// The framing read straight from an ASCII head against the decoded reading:
// any difference serves a request the decoded reading would refuse, frames
// its body elsewhere or keeps a connection it would close.
void expectSameReading(const QByteArray& head)
{
    // A value is expected even for a malformed head: the optional says whether the bytes are
    // ASCII, and problem says what is wrong with them.
    const auto framing = frameAsciiHead(head);
    ASSERT_TRUE(framing.has_value()) << head.toPercentEncoding().constData();
    const ParsedHead parsed = parseHead(head);
    // The heads contain control bytes and line ends, so they are percent-encoded for the failure
    // text; blanks, colons, commas and slashes stay readable.
    const std::string shown = head.toPercentEncoding(" :,/").toStdString();
    ASSERT_EQ(framing->problem, parsed.problem) << shown;
    // With no decoded head there are no fields to compare, and the matching problem is the whole
    // agreement.
    if (!parsed.head) {
        return;
    }
    EXPECT_EQ(framing->contentLength, parsed.head->contentLength) << shown;
    EXPECT_EQ(framing->expectsContinue, parsed.head->expectsContinue) << shown;
    EXPECT_EQ(framing->keepAlive, parsed.head->keepAlive) << shown;
    // ASCII bytes read the same as Latin-1 and as UTF-8, so this conversion cannot itself cause a
    // difference.
    EXPECT_EQ(QString::fromLatin1(framing->method), parsed.head->method) << shown;
    EXPECT_EQ(QString::fromLatin1(framing->target), parsed.head->target) << shown;
}

} // namespace

TEST(AgentAPIHttp, FramingFromTheBytesAgreesWithTheDecodedHead)
{
    // Vertical tabs, form feeds, stray carriage returns and repeated headers are where byte-wise
    // trimming and matching could drift from the decoded text. Some literals are split after an
    // escape because a hex escape takes in every hex digit that follows: unsplit, "\x0b" and
    // "CLOSE" would read the C as part of the number. The last entry passes a length, since
    // construction from a plain literal would stop at its zero byte.
    const std::vector<QByteArray> heads = {
        "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:32145",
        "get   /v1/health?x   HTTP/1.1   trailing words",
        "GET /v1/health",
        "GET",
        "",
        "GET\t/v1/health HTTP/1.1",
        "GET /v1/health HTTP/1.0\r\nConnection: Keep-Alive",
        "GET /v1/health HTTP/1.0\r\nConnection: close, keep-alive",
        "GET /v1/health HTTP/0.9",
        "GET /v1/health http/1.1",
        "GET /v1/health HTTP/2\r\nconnection: upgrade,\x0b" "CLOSE\x0c",
        "GET /v1/health HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close",
        "GET /v1/health HTTP/1.1\r\nConnection: close\r\nConnection: keep-alive",
        "GET /v1/health HTTP/1.1\r\nConnection:\tclose\t",
        "GET /v1/health HTTP/1.1\r\nConnection: \x0b" "close",
        "GET /v1/health HTTP/1.1\r\n Connection : close",
        "GET /v1/health HTTP/1.1\r\nConnection\x0b: close",
        "POST /v1/tasks HTTP/1.1\r\nContent-Length: 12\r\ncontent-length:12\t",
        "POST /v1/tasks HTTP/1.1\r\nContent-Length: 12\r\ncontent-length: 012",
        "POST /v1/tasks HTTP/1.1\r\nContent-Length: \x0b" "12",
        "POST /v1/tasks HTTP/1.1\r\nContent-Length: +0",
        "POST /v1/tasks HTTP/1.1\r\nContent-Length: 99999999999999999999",
        "POST /v1/tasks HTTP/1.1\r\nContent-Length:",
        "POST /v1/tasks HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: x",
        "POST /v1/tasks HTTP/1.1\r\nTransfer-Encoding: chunked, gzip",
        "POST /v1/tasks HTTP/1.1\r\nTransfer-Encoding:",
        "POST /v1/tasks HTTP/1.1\r\nTransfer-Encoding: chunked,",
        "POST /v1/tasks HTTP/1.1\r\nTransfer-Encoding: gzip,\tCHUNKED ",
        "POST /v1/tasks HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 3",
        "POST /v1/tasks HTTP/1.1\r\nExpect: 100-continue\r\nExpect: nothing",
        "POST /v1/tasks HTTP/1.1\r\nExpect:  100-continue\x0b",
        "POST /v1/tasks HTTP/1.1\r\nno colon\r\n\r\n:\r\nX: a\rb\nc\r\nContent-Length: 1\n",
        "POST /v1/tasks HTTP/1.1\r\nContent-Length: 1\r\n\r",
        "GET /v1/health HTTP/1.1\r\nX: \x00\x01\r\nConnection: \x7f" "close",
        QByteArray("GET /v1/health\x00 HTTP/1.1", 25),
    };
    for (const QByteArray& head : heads) {
        expectSameReading(head);
    }

    // Heads put together at random from lines that sit on the edges of each
    // rule; the same seed every run.
    const std::vector<QByteArray> firstLines = {
        "GET /v1/health HTTP/1.1", "post /v1/tasks HTTP/1.0", " GET  /v1/health?q  HTTP/1.1 x", "GET /x", "GET",
        "GET /x HTTP/0.9", "GET /x HTTP/1.1 ", "PUT ?/v1/health HTTP/1.10",
    };
    // An empty line is among these, so a blank line can also turn up in the middle of a head, with
    // further headers after it.
    const std::vector<QByteArray> lines = {
        "Content-Length: 4", "content-length:4", "CONTENT-LENGTH : 5", "Content-Length: 4\t", "Content-Length: -0",
        "Content-Length: 1x", "Content-Length:", "Transfer-Encoding: chunked", "transfer-encoding: gzip",
        "Transfer-Encoding: gzip ,chunked", "Connection: close", "connection: Keep-Alive", "Connection: a, close ,b",
        "Connection: keep-alive\x0b", "Connection:", "Expect: 100-continue", "EXPECT : 100-Continue\t",
        "Expect: 100-continue,", "Host: 127.0.0.1", "no colon", "", " ", "\t:\t", "X-Carriage: a\rb",
        "Content-Length\x0c: 4",
    };
    // The C++ standard fixes the numbers this engine yields for a seed. Taking remainders of them,
    // and not using a library distribution, whose results may differ between implementations,
    // gives the same heads on every platform.
    std::mt19937 random(53);
    for (int i = 0; i < 4000; ++i) {
        QByteArray head = firstLines[random() % firstLines.size()];
        // From none to four header lines, so a bare first line is tried as well, and repeated or
        // conflicting headers come up often.
        const int count = int(random() % 5);
        for (int j = 0; j < count; ++j) {
            head += "\r\n" + lines[random() % lines.size()];
        }
        expectSameReading(head);
        // Stops at the first head that disagrees, which would otherwise be buried under failures
        // from the remaining rounds.
        if (HasFailure()) {
            return;
        }
    }
}

TEST(AgentAPIHttp, OnlyASCIIHeadsAreFramedFromTheBytes)
{
    // One byte above 0x7f is enough for no value, wherever it stands: in the query, as a byte
    // order mark in front, or as a byte that is not valid UTF-8. The last line pins the edge,
    // since 0x7f itself is still ASCII.
    EXPECT_FALSE(frameAsciiHead("GET /v1/health?q=\xc3\xa9 HTTP/1.1").has_value());
    EXPECT_FALSE(frameAsciiHead("\xef\xbb\xbfGET /v1/health HTTP/1.1").has_value());
    EXPECT_FALSE(frameAsciiHead("GET /v1/\xff HTTP/1.1").has_value());
    EXPECT_TRUE(frameAsciiHead("GET /v1/health HTTP/1.1\r\nX: \x7f").has_value());

    // Whatever the head, the reader comes to what the whole-buffer reading does.
    for (const QByteArray& bytes : {QByteArray("GET /v1/health?q=\xc3\xa9 HTTP/1.1\r\nConnection: close\r\n\r\n"),
                                    QByteArray("POST /v1/t\xc3\xa2" "ches HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"),
                                    QByteArray("POST /v1/tasks HTTP/1.1\r\nContent-Length: 2\r\n\r\nab")}) {
        RequestReader reader;
        ASSERT_EQ(reader.append(bytes), RequestReader::Status::complete) << bytes.constData();
        EXPECT_EQ(reader.request(), *parseRequest(bytes)) << bytes.constData();
        // Looking for "close" works as the expected answer because the three requests are
        // HTTP/1.1, which stays open by default, and the word appears in them only as a Connection
        // value.
        EXPECT_EQ(reader.keepsAlive(), !bytes.contains("close")) << bytes.constData();
    }
}

TEST(AgentAPIHttp, ReaderTellsTheRouteAsTheRequestWouldHaveIt)
{
    struct Case {
        QByteArray line;
        bool health;
    };
    // The method matches in any case, but the path has to match exactly once its query is gone.
    // The literal with two question marks before a slash is split because together the three
    // characters form a trigraph, which older C++ modes turn into a backslash.
    const std::vector<Case> cases = {
        {"GET /v1/health HTTP/1.1", true},
        {"get /v1/health HTTP/1.1", true},
        {"gEt /v1/health?verbose HTTP/1.1", true},
        {"GET ?" "?/v1/health?x?y HTTP/1.1", true},
        {"GET /v1/health?q=\xc3\xa9 HTTP/1.1", true},
        {"GET /v1/healthz HTTP/1.1", false},
        {"GET /v1/health/ HTTP/1.1", false},
        {"GET /V1/health HTTP/1.1", false},
        {"GETS /v1/health HTTP/1.1", false},
        {"POST /v1/health HTTP/1.1", false},
        {"G\xc3\x89T /v1/health HTTP/1.1", false},
        {"GET ? HTTP/1.1", false},
    };
    for (const Case& c : cases) {
        RequestReader reader;
        ASSERT_EQ(reader.append(c.line + "\r\nHost: x\r\n\r\n"), RequestReader::Status::complete) << c.line.constData();
        // The route is asked for before request() has been called on this reader, and the request
        // is then held to the same answer, so the two ways of telling the route cannot drift
        // apart.
        EXPECT_EQ(reader.isFor(QLatin1StringView("GET"), QLatin1StringView("/v1/health")), c.health) << c.line.constData();
        const AgentAPIHTTPRequest& request = reader.request();
        EXPECT_EQ(request.method == u"GET" && request.path == u"/v1/health", c.health) << c.line.constData();
    }
    RequestReader root;
    root.append("GET ?" "?? HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(root.isFor(QLatin1StringView("GET"), QLatin1StringView("/")));

    // The head is whole and names the right route, but two body bytes are missing, so isFor has to
    // say no until the request is complete.
    RequestReader unfinished;
    unfinished.append("GET /v1/health HTTP/1.1\r\nContent-Length: 2\r\n\r\n");
    EXPECT_FALSE(unfinished.isFor(QLatin1StringView("GET"), QLatin1StringView("/v1/health")));
}

// A connection's requests one after another through one reader: each is read
// as if it had come alone, whatever came with the one before and however
// large that was.
TEST(AgentAPIHttp, ReaderGoesOnToTheNextRequestOfTheConnection)
{
    // A small body, a large one, no body, and a last request whose HTTP/1.0 without a Connection
    // header closes the connection. Leftovers of one would show up in the next.
    const QByteArray first = "POST /v1/tasks HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
    const QByteArray large = "POST /v1/tasks HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + QByteArray(100000, 'x');
    const QByteArray health = "GET /v1/health HTTP/1.1\r\n\r\n";
    const QByteArray close = "GET /v1/health?last HTTP/1.0\r\n\r\n";
    const QByteArray all = first + large + health + close;
    // One byte at a time crosses every boundary singly, 7 and 4096 cut at uneven places, and the
    // full size delivers all four requests in a single append.
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(4096), all.size()}) {
        RequestReader reader;
        std::vector<AgentAPIHTTPRequest> requests;
        std::vector<bool> kept;
        for (qsizetype at = 0; at < all.size(); at += piece) {
            // The last piece is usually shorter than the others, and sliced must not be asked for
            // more than is left.
            RequestReader::Status status = reader.append(QByteArrayView(all).sliced(at, std::min(piece, all.size() - at)));
            // One append can complete several requests, so startNext is called until it reports
            // incomplete; otherwise requests that arrived together would sit unread until more
            // bytes came.
            while (status == RequestReader::Status::complete) {
                // The request is copied out and keepsAlive is read before startNext, because both
                // belong to the request the reader is about to leave.
                requests.push_back(reader.request());
                kept.push_back(reader.keepsAlive());
                status = reader.startNext();
            }
            ASSERT_EQ(status, RequestReader::Status::incomplete) << piece;
        }
        const std::vector<AgentAPIHTTPRequest> expected = {*parseRequest(first), *parseRequest(large),
                                                           *parseRequest(health), *parseRequest(close)};
        EXPECT_EQ(requests, expected) << piece;
        EXPECT_EQ(kept, (std::vector<bool>{true, true, true, false})) << piece;
        // Nothing may stay behind once the last request is taken, or it would be read as the start
        // of another.
        EXPECT_EQ(reader.size(), 0) << piece;
    }
}

/*
 * Pins down how raw bytes become a request and how a response becomes bytes. The tests run
 * parseRequest on whole buffers first, then use it as the reference for RequestReader, which gets
 * the same bytes one at a time. Others check the reading of length texts, the size limit, the
 * reason phrases and the exact text serializeResponse writes. Everything works on byte arrays in
 * memory, and the tests share no state.
 */
#include "core/agent_api/agent_api_http.h"

#include <gtest/gtest.h>
#include <limits>

using namespace tt;
using namespace tt::agent_api_http;

TEST(AgentAPIHttp, ParsesWholeBuffers)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool complete;
        QString method;
        QString path;
        QByteArray body;
    };
    // Rows with complete set to false leave the last three columns empty, because those are
    // compared only when a request came back. Where a length is given, the body is cut to it: with
    // length 4, "abcdEXTRA" yields "abcd" and the surplus is ignored.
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
        {"length in letters: empty body", "POST /v1/tasks HTTP/1.1\r\nContent-Length: ten\r\n\r\nabcd", true, "POST", "/v1/tasks", ""},
        {"plus sign", "POST /v1/tasks HTTP/1.1\r\nContent-Length: +2\r\n\r\nabcd", true, "POST", "/v1/tasks", "ab"},
        {"minus zero", "POST /v1/tasks HTTP/1.1\r\nContent-Length: -0\r\n\r\nabcd", true, "POST", "/v1/tasks", ""},
        {"negative length never completes", "POST /v1/tasks HTTP/1.1\r\nContent-Length: -1\r\n\r\nabcd", false, "", "", ""},
        {"huge length never completes", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\nabcd", false, "", "", ""},
        {"largest 64-bit length", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\nabcd", false, "", "", ""},
        {"chunked is not read", "POST /v1/tasks HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", true, "POST", "/v1/tasks", ""},
        {"no head end", "GET /v1/health HTTP/1.1\r\nHost: x\r\n", false, "", "", ""},
        {"bare LF lines", "GET /v1/health HTTP/1.1\nHost: x\n\n", false, "", "", ""},
        {"single word", "GET\r\n\r\n", false, "", "", ""},
        {"tab is no separator", "GET\t/v1/health\r\n\r\n", false, "", "", ""},
        {"not UTF-8", "GET /v1/\xff\xfe HTTP/1.1\r\n\r\n", false, "", "", ""},
        {"empty", "", false, "", "", ""},
    };
    for (const auto& c : cases) {
        // An empty optional stands both for bytes that are still too short and for a head that
        // can't be read, so a caller can't tell the two apart from this result.
        const auto request = parseRequest(c.bytes);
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
    // Names are trimmed and lower-cased, so the blank before the first colon does no harm and the
    // two authorization lines share one key, where the later one wins. A line without a colon is
    // dropped. Only the first colon splits, which keeps "a:b: c" whole.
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
    EXPECT_EQ(request->headers,
              (QMap<QString, QString>{{"content-type", "application/json"},
                                      {"authorization", "Bearer new"},
                                      {"x-empty", ""},
                                      {"x-colons", "a:b: c"}}));
}

TEST(AgentAPIHttp, ContentLengthText)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    // Three outcomes: text that is no whole number counts as 0, a negative number gives no value,
    // and a number too large for 64 bits is held at the maximum. So 9223372036854775808, one above
    // the maximum, gives the maximum, while "-0" is plain 0.
    const std::vector<std::pair<QString, std::optional<qint64>>> cases = {
        {"0", 0}, {"12", 12}, {"+12", 12}, {"-12", std::nullopt}, {"-0", 0}, {"", 0}, {"+", 0}, {"-", 0},
        {"1 2", 0}, {"0x10", 0}, {"12a", 0}, {"9223372036854775807", max}, {"9223372036854775808", max},
        {"-9223372036854775809", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(contentLength(text), expected) << qPrintable(text);
    }
}

TEST(AgentAPIHttp, ReaderMatchesWholeBufferParsingByteByByte)
{
    // The head takes 54 bytes and the body 3, so the reader completes at byte 57 and the loop ends
    // before "rest" is fed.
    const QByteArray bytes = "POST /v1/tasks?q HTTP/1.1\r\nContent-Length: 3\r\nX: y\r\n\r\nabcrest";
    RequestReader reader;
    RequestReader::Status status = RequestReader::Status::incomplete;
    qsizetype fed = 0;
    while (status == RequestReader::Status::incomplete && fed < bytes.size()) {
        status = reader.append(QByteArrayView(bytes).sliced(fed, 1));
        ++fed;
        // Checked after each byte, so the reader may complete neither earlier nor later than the
        // whole-buffer parser, even where the bytes fed so far end inside the blank line.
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
            // The 4 is the closing "\r\n\r\n". With a total of 1000 and the 41-byte head, the
            // passes give 954, then 952, then 952 again, as the length has three digits from the
            // first pass on.
            length = total - (head.size() + QByteArray::number(length).size() + 4);
        }
        request += QByteArray::number(length) + "\r\n\r\n" + QByteArray(length, 'x');
        return request;
    };
    const QByteArray limit = exactly(kRequestLimit);
    // Checks the helper itself, so that a length that did not settle isn't mistaken for a fault of
    // the reader.
    ASSERT_EQ(limit.size(), kRequestLimit);
    RequestReader ok;
    EXPECT_EQ(ok.append(limit), RequestReader::Status::complete);

    RequestReader over;
    // The first kRequestLimit bytes already form a complete request, yet one byte more is refused:
    // the limit counts surplus bytes too.
    EXPECT_EQ(over.append(limit + "y"), RequestReader::Status::tooLarge);

    RequestReader trickle;
    // The limit also holds across calls and without any end of the head, so a sender can't make
    // the buffer grow by never finishing.
    EXPECT_EQ(trickle.append(QByteArray(kRequestLimit, 'a')), RequestReader::Status::incomplete);
    EXPECT_EQ(trickle.append("a"), RequestReader::Status::tooLarge);
}

TEST(AgentAPIHttp, ReasonPhrases)
{
    // A status without a phrase of its own gets the one for 500, as 418 and 204 show.
    const std::vector<std::pair<qint64, const char*>> cases = {
        {200, "OK"}, {201, "Created"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"},
        {404, "Not Found"}, {413, "Content Too Large"}, {415, "Unsupported Media Type"},
        {422, "Unprocessable Content"}, {503, "Service Unavailable"}, {500, "Internal Server Error"},
        {418, "Internal Server Error"}, {204, "Internal Server Error"},
    };
    for (const auto& [status, phrase] : cases) {
        EXPECT_EQ(reasonPhrase(status), QString::fromUtf8(phrase)) << status;
    }
}

TEST(AgentAPIHttp, ResponseHeadSortedWithFramingHeaders)
{
    AgentAPIHTTPResponse response;
    response.statusCode = 201;
    // The caller's keep-alive is replaced by close. The expected lines are in byte order, where
    // upper case comes before lower case.
    response.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Connection", "keep-alive"},
                        {"content-length", "999"}, {"X-Zeta", "z"}};
    // The accented letter takes two bytes in UTF-8, so these nine characters give a Content-Length
    // of 10.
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

    // A plain response has no Content-Type, only the headers added while serializing.
    EXPECT_EQ(serializeResponse(plainResponse(413, kTooLargeBody)),
              QByteArray("HTTP/1.1 413 Content Too Large\r\nCache-Control: no-store\r\nConnection: close\r\n"
                         "Content-Length: 26\r\n\r\nRequest body is too large."));
}

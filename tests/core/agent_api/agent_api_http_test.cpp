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
    const std::vector<std::pair<QString, std::optional<qint64>>> cases = {
        {"0", 0}, {"12", 12}, {"+12", 12}, {"-12", std::nullopt}, {"-0", 0}, {"", std::nullopt}, {"+", std::nullopt},
        {"-", std::nullopt}, {"1 2", std::nullopt}, {"0x10", std::nullopt}, {"12a", std::nullopt},
        {"9223372036854775807", max}, {"9223372036854775808", max},
        {"-9223372036854775809", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(contentLength(text), expected) << qPrintable(text);
    }
}

TEST(AgentAPIHttp, ReaderMatchesWholeBufferParsingByteByByte)
{
    const QByteArray bytes = "POST /v1/tasks?q HTTP/1.1\r\nContent-Length: 3\r\nX: y\r\n\r\nabcrest";
    RequestReader reader;
    RequestReader::Status status = RequestReader::Status::incomplete;
    qsizetype fed = 0;
    while (status == RequestReader::Status::incomplete && fed < bytes.size()) {
        status = reader.append(QByteArrayView(bytes).sliced(fed, 1));
        ++fed;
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
    ASSERT_EQ(limit.size(), kRequestLimit);
    RequestReader ok;
    EXPECT_EQ(ok.append(limit), RequestReader::Status::complete);

    RequestReader over;
    EXPECT_EQ(over.append(limit + "y"), RequestReader::Status::tooLarge);

    RequestReader trickle;
    EXPECT_EQ(trickle.append(QByteArray(kRequestLimit, 'a')), RequestReader::Status::incomplete);
    EXPECT_EQ(trickle.append("a"), RequestReader::Status::tooLarge);
}

TEST(AgentAPIHttp, ReasonPhrases)
{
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
    AgentAPIHTTPResponse response;
    response.statusCode = 201;
    response.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Connection", "keep-alive"},
                        {"content-length", "999"}, {"X-Zeta", "z"}};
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
        qint64 answer;
    };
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
    const QByteArray head = "POST /v1/tasks HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-Continue\r\n\r\n";
    RequestReader waiting;
    EXPECT_FALSE(waiting.wantsContinue());
    EXPECT_EQ(waiting.append(head.left(20)), RequestReader::Status::incomplete);
    EXPECT_FALSE(waiting.wantsContinue()); // no head yet
    EXPECT_EQ(waiting.append(head.mid(20)), RequestReader::Status::incomplete);
    EXPECT_TRUE(waiting.wantsContinue());
    EXPECT_EQ(waiting.append("abcd"), RequestReader::Status::complete);
    EXPECT_FALSE(waiting.wantsContinue());
    EXPECT_EQ(waiting.request().body, QByteArray("abcd"));

    RequestReader whole;
    EXPECT_EQ(whole.append(head + "abcd"), RequestReader::Status::complete);
    EXPECT_FALSE(whole.wantsContinue());

    RequestReader other;
    other.append("POST /v1/tasks HTTP/1.1\r\nContent-Length: 4\r\nExpect: something-else\r\n\r\n");
    EXPECT_FALSE(other.wantsContinue());

    RequestReader tooLarge;
    EXPECT_EQ(tooLarge.append("POST /v1/tasks HTTP/1.1\r\nContent-Length: 2000000\r\nExpect: 100-continue\r\n\r\n"),
              RequestReader::Status::tooLarge);
    EXPECT_FALSE(tooLarge.wantsContinue());
}

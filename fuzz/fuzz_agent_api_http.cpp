// The agent API's HTTP request reader, fed one connection's bytes in pieces
// cut where the input says: whatever the cuts, it must come to what it
// comes to when all the bytes arrive at once, and to what the whole-buffer
// reading gives.

#include "fuzz_support.h"

#include "core/agent_api/agent_api_http.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <vector>

// Splits the input into a byte stream and a list of cuts, then holds three readings of that stream
// against each other: a reader fed piece by piece, a reader fed once, and parseRequest over the
// full buffer. The two readers must agree on status, on whether the head arrived, and on the
// request or problem that goes with the status. Where the buffer holds a full head that can be
// framed as ASCII, that framing is also compared with the decoded head.
TT_FUZZ_QUIET_QT

namespace {

using namespace tt;
using Reader = agent_api_http::RequestReader;

void checkRequest(const AgentAPIHTTPRequest& request)
{
    // Characters without case pass this comparison, so only a lower-case letter fails: "GET"
    // equals its upper-cased copy, "Get" does not.
    fuzz::require(request.method == request.method.toUpper(), "a method that is not upper-case", request.method);
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        fuzz::require(it.key() == it.key().toLower(), "a header name that is not lower-case", it.key());
    }
    fuzz::require(!request.path.isEmpty() && !request.path.contains(u'?') && !request.path.startsWith(u'?'),
                  "a path with a query left in it", request.path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    // The comparisons below need the cuts to ascend and the last one to equal the stream's length,
    // otherwise inPieces would see fewer bytes than atOnce.
    const auto [stream, cuts] = tt::fuzz::cutStream(provider, 12);

    Reader inPieces;
    size_t from = 0;
    Reader::Status settled = Reader::Status::incomplete;
    for (const size_t cut : cuts) {
        // Each piece runs from the previous cut up to, but not including, this one: cuts 3 and 10
        // pass bytes 0 to 2, then 3 to 9. Two equal cuts pass an empty piece, which must not
        // disturb the reader.
        const Reader::Status status = inPieces.append(QByteArrayView(stream.data() + from, qsizetype(cut - from)));
        // Here settled still holds the previous append's status. Once that is anything but
        // incomplete, further bytes must leave it as it is, even those following a complete
        // request.
        if (settled != Reader::Status::incomplete) {
            fuzz::require(status == settled, "a settled reader changed its mind");
        }
        settled = status;
        from = cut;
    }

    Reader atOnce;
    const Reader::Status whole = atOnce.append(QByteArrayView(stream.data(), qsizetype(stream.size())));
    fuzz::require(whole == settled, "the cuts changed what the reader made of the bytes");
    fuzz::require(inPieces.headReceived() == atOnce.headReceived(), "the cuts changed whether the head arrived");

    const QByteArray buffer(stream.data(), qsizetype(stream.size()));
    const std::optional<AgentAPIHTTPRequest> parsed = agent_api_http::parseRequest(buffer);

    // An ASCII head is framed from its bytes: it must come to what decoding it does.
    if (const qsizetype headEnd = buffer.indexOf("\r\n\r\n"); headEnd >= 0) {
        // The head stops before the blank line's separator: for "GET / HTTP/1.1\r\nHost:
        // a\r\n\r\n" headEnd is 23, just after "Host: a".
        const QByteArrayView head = QByteArrayView(buffer).first(headEnd);
        if (const auto framing = agent_api_http::frameAsciiHead(head)) {
            const agent_api_http::ParsedHead decoded = agent_api_http::parseHead(head);
            fuzz::require(framing->problem == decoded.problem, "the bytes and the decoded head disagree on the problem");
            // A decoded head is absent when decoding found a problem, and then the problem is all
            // there is to compare.
            if (decoded.head) {
                fuzz::require(framing->contentLength == decoded.head->contentLength &&
                                  framing->keepAlive == decoded.head->keepAlive &&
                                  framing->expectsContinue == decoded.head->expectsContinue &&
                                  QString::fromLatin1(framing->method) == decoded.head->method &&
                                  QString::fromLatin1(framing->target) == decoded.head->target,
                              "the bytes and the decoded head frame the request differently");
            }
        }
    }
    // Switching on the one status is enough, because it was required to equal settled above. Both
    // readers are therefore in the same state, and request() or problem() can be asked of either.
    switch (whole) {
    case Reader::Status::complete:
        fuzz::require(inPieces.request() == atOnce.request(), "the cuts changed the request");
        fuzz::require(parsed && *parsed == atOnce.request(), "the reader and the whole-buffer reading disagree");
        fuzz::require(!atOnce.wantsContinue(), "a complete request still waits for 100 Continue");
        checkRequest(atOnce.request());
        break;
    case Reader::Status::refused: {
        fuzz::require(inPieces.problem() == atOnce.problem(), "the cuts changed why the head is refused");
        fuzz::require(atOnce.problem() != agent_api_http::HeadProblem::none, "refused without a problem");
        fuzz::require(!parsed, "the whole-buffer reading took a head the reader refuses");
        const AgentAPIHTTPResponse answer = agent_api_http::refusal(atOnce.problem());
        fuzz::require(answer.statusCode >= 400, "a refusal that is no failure");
        (void)agent_api_http::serializeResponse(answer);
        break;
    }
    case Reader::Status::incomplete:
        fuzz::require(!parsed, "the whole-buffer reading found a request the reader still waits for");
        break;
    // For this outcome only the status and the head flag are compared; what parseRequest returned
    // is held to nothing.
    case Reader::Status::tooLarge:
        break;
    }
    return 0;
}

// The local backend's HTTP/1.1 request framing: requests taken one after the
// other from the front of a connection's buffer, as the server takes them,
// with the bytes arriving in pieces cut where the input says.

#include "fuzz_support.h"

#include "backend/http_server.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <vector>

// Runs one stream through frameRequest twice, first as a buffer growing piece by piece, then
// whole, and compares the bytes of the requests taken and whether framing ended in a refusal. A
// complete frame's size says how much to remove from the front, so the next request begins at the
// buffer's start. Requests from the first run also go through checkRequest; the second run is
// compared by bytes alone.
TT_FUZZ_QUIET_QT

namespace {

using namespace tt::backend;
using Status = RequestFrame::Status;

void checkRequest(const HttpRequest& request, const QByteArray& taken)
{
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        tt::fuzz::require(it.key() == it.key().toLower(), "a header name that is not lower-case", QString::fromLatin1(it.key()));
    }
    tt::fuzz::require(request.path.startsWith(u'/'), "a request path that does not start at the root", request.path);
    // An empty body passes, since every byte array ends with an empty one.
    tt::fuzz::require(taken.endsWith(request.body), "a body that is not the end of the bytes the request took");
    tt::fuzz::require(request.body.size() <= HttpServer::kBodyLimit, "a body over the limit");
    (void)request.bearer();
    (void)request.queryValue(QStringLiteral("apikey"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const auto [stream, cuts] = tt::fuzz::cutStream(provider, 8);

    // The server's loop: append what arrived, take every whole request.
    QByteArray buffer;
    std::vector<QByteArray> takenInPieces;
    // Declared outside the loop over cuts because a refusal is final: later pieces are still
    // appended but no longer framed, just as the second run stops at its first refusal.
    bool refused = false;
    size_t from = 0;
    for (const size_t cut : cuts) {
        buffer.append(stream.data() + from, qsizetype(cut - from));
        from = cut;
        // One piece can finish several requests, so framing repeats until the buffer is empty,
        // incomplete or refused.
        while (!refused && !buffer.isEmpty()) {
            const RequestFrame frame = frameRequest(buffer);
            if (frame.status == Status::refused) {
                tt::fuzz::require(frame.refusal >= 400 && frame.message != nullptr, "a refusal without a failure status");
                refused = true;
            } else if (frame.status == Status::complete) {
                // A size of zero would remove nothing and repeat this loop forever, while one
                // beyond the buffer would go unnoticed, as QByteArray::remove cuts it down to what
                // is there.
                tt::fuzz::require(frame.request.has_value() && frame.size > 0 && frame.size <= buffer.size(),
                                  "a complete frame that took no bytes or more than there were");
                // The request's bytes must be copied from the front before remove drops them.
                checkRequest(*frame.request, buffer.left(frame.size));
                takenInPieces.push_back(buffer.left(frame.size));
                buffer.remove(0, frame.size);
                continue;
            }
            // Reached by a refusal and by an incomplete frame, whose bytes stay in the buffer for
            // the next piece to extend.
            break;
        }
    }

    // The same bytes at once must frame into the same requests.
    QByteArray whole(stream.data(), qsizetype(stream.size()));
    std::vector<QByteArray> takenAtOnce;
    bool refusedAtOnce = false;
    while (!whole.isEmpty()) {
        const RequestFrame frame = frameRequest(whole);
        if (frame.status == Status::refused) {
            refusedAtOnce = true;
            break;
        }
        // A tail that is not a whole request is left over: with requests of 40 and 25 bytes in a
        // stream of 70, the last 5 end the loop here.
        if (frame.status != Status::complete) {
            break;
        }
        takenAtOnce.push_back(whole.left(frame.size));
        whole.remove(0, frame.size);
    }
    // Compares number, order and content, so a request split or merged differently fails even if
    // the total bytes match.
    tt::fuzz::require(takenAtOnce == takenInPieces, "the cuts changed the requests the server takes");
    tt::fuzz::require(refusedAtOnce == refused, "the cuts changed whether the server refuses");
    return 0;
}

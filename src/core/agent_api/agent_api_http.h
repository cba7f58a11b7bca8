#pragma once

// HTTP/1.1 framing of the agent API: reading one request out of the bytes of
// one connection, and writing one response, on the HTTP core both loopback
// servers share (core/http), read the lenient way.

#include "core/agent_api/agent_api_messages.h"
#include "core/http/head_reading.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>

namespace tt::agent_api_http {

// A connection that has received more than this many bytes is answered 413.
inline constexpr qsizetype kRequestLimit = 1048576;
// Bytes asked for per read.
inline constexpr qsizetype kReadChunk = 65536;

inline constexpr char kTooLargeBody[] = "Request body is too large.";
inline constexpr char kMalformedBody[] = "Malformed HTTP request.";
inline constexpr char kLengthRequiredBody[] = "Send the body with a Content-Length.";
inline constexpr char kUnsupportedCodingBody[] = "Transfer codings are not supported.";

// The interim answer to "Expect: 100-continue".
inline constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// "OK", "Created", …, "Length Required", "Not Implemented"; "Internal
// Server Error" for any status not listed.
QString reasonPhrase(qint64 statusCode);

// The bytes of one response: status line, the response's headers plus
// Content-Length, Connection ("close", or "keep-alive" when the connection
// stays open for the client's next request) and Cache-Control: no-store
// (these three replace entries of the same name), sorted by name in
// code-point order, then the body.
QByteArray serializeResponse(const AgentAPIHTTPResponse& response, bool keepAlive = false);

// A plain-text answer the server gives on its own (413, 400): no content type.
AgentAPIHTTPResponse plainResponse(qint64 statusCode, const char* body);

// The decimal value of a Content-Length header ("+" or "-" allowed in
// front); a number beyond 64 bits saturates. Text that is not such a number,
// and a negative number, give no value: the request cannot be framed.
std::optional<qint64> contentLength(const QString& text);

// The path of a request target: the text before the first "?", leading "?"
// characters skipped; "/" when nothing is left.
QString pathOfTarget(const QString& target);

// What the head (the bytes before CR LF CR LF) says.
struct RequestHead {
    QString method;
    QString target;
    QMap<QString, QString> headers; // lower-case names, trimmed values, the last line of a name wins
    qint64 contentLength = 0;
    bool expectsContinue = false; // "Expect: 100-continue"
    // The client may send another request on the connection after this one:
    // HTTP/1.1 (or later) without "Connection: close", or HTTP/1.0 with
    // "Connection: keep-alive".
    bool keepAlive = false;
};

// Why a head cannot be served; every case is answered as soon as the head
// has arrived: malformed and badLength 400, chunked 411 (the client may
// resend with a length), unsupportedCoding 501.
using HeadProblem = http::HeadProblem;

struct ParsedHead {
    std::optional<RequestHead> head; // present exactly when `problem` is none
    HeadProblem problem = HeadProblem::none;
};
ParsedHead parseHead(QByteArrayView head);

// What a head says about where its request ends and what becomes of the
// connection, with its method and target as they lie in the head's bytes.
using HeadFraming = http::HeadFraming<QByteArrayView>;

// parseHead's reading of a head made of ASCII bytes only (what HTTP clients
// send), taken from the bytes without decoding or copying them: a request
// that only needs its framing and route costs no allocation. Nothing for a
// head holding any other byte; parseHead reads that one.
std::optional<HeadFraming> frameAsciiHead(QByteArrayView head);

// The server's own answer to a head it cannot serve.
AgentAPIHTTPResponse refusal(HeadProblem problem);

// Collects the bytes of one connection and tells when they hold a whole
// request. Each byte is searched for the end of the head at most once, so a
// client that trickles its request a byte at a time costs linear work.
class RequestReader {
public:
    enum class Status {
        incomplete, // keep reading
        complete,   // request() holds the request
        tooLarge,   // more than kRequestLimit bytes arrived, or the head announces more
        refused,    // the head cannot be served: answer refusal(problem())
    };

    Status append(QByteArrayView bytes);
    Status status() const { return status_; }
    bool headReceived() const { return headEnd_ >= 0; }
    HeadProblem problem() const { return problem_; }
    // The head is good, asks for "100 Continue" and its body has not all
    // arrived: the client waits for the interim answer before sending it.
    bool wantsContinue() const { return status_ == Status::incomplete && usableHead_ && expectsContinue_; }
    qsizetype size() const { return buffer_.size(); }
    // Complete, with bytes beyond the request (a client that sent more than
    // one request).
    bool hasBytesBeyondRequest() const;
    // The bytes beyond the request: the start of the client's next one.
    QByteArrayView bytesBeyondRequest() const;
    // Complete, and the client may send another request after it.
    bool keepsAlive() const { return status_ == Status::complete && keepAlive_; }
    // Valid once the status is complete; made when first asked for.
    const AgentAPIHTTPRequest& request() const;
    // Complete, and request() would have this method and path: answered
    // from the head's bytes without making the request.
    bool isFor(QLatin1StringView method, QLatin1StringView path) const;

    // Goes on to the connection's next request, which starts with the bytes
    // beyond this one; the buffer is kept for it. The status of what those
    // bytes hold.
    Status startNext();

private:
    Status evaluate();
    void takeHead();

    QByteArray buffer_;
    http::HeadEndFinder headEndFinder_;
    qsizetype headEnd_ = -1; // offset of the CR LF CR LF
    // The head is found and can be served; what it says of its request.
    bool usableHead_ = false;
    qint64 contentLength_ = 0;
    bool expectsContinue_ = false;
    bool keepAlive_ = false;
    // Where an ASCII head's method and target lie in the buffer; any other
    // head is decoded as it arrives.
    qsizetype methodAt_ = 0;
    qsizetype methodSize_ = 0;
    qsizetype targetAt_ = 0;
    qsizetype targetSize_ = 0;
    std::optional<RequestHead> decodedHead_;
    HeadProblem problem_ = HeadProblem::none;
    qsizetype requestEnd_ = -1;
    Status status_ = Status::incomplete;
    mutable std::optional<AgentAPIHTTPRequest> request_;
};

// The whole-buffer reading: the request the bytes hold, or nothing while the
// request is incomplete or cannot be used. Bytes after the declared body are
// ignored. The size limit is not applied here.
std::optional<AgentAPIHTTPRequest> parseRequest(const QByteArray& buffer);

} // namespace tt::agent_api_http

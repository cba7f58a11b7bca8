#pragma once

// HTTP/1.1 framing of the agent API: reading one request out of the bytes of
// one connection, and writing one response.

#include "core/agent_api/agent_api_messages.h"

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

// "OK", "Created", …; "Internal Server Error" for any status not listed.
QString reasonPhrase(qint64 statusCode);

// The bytes of one response: status line, the response's headers plus
// Content-Length, Connection: close and Cache-Control: no-store (these three
// replace entries of the same name), sorted by name in code-point order, then
// the body.
QByteArray serializeResponse(const AgentAPIHTTPResponse& response);

// A plain-text answer the server gives on its own (413, 400): no content type.
AgentAPIHTTPResponse plainResponse(qint64 statusCode, const char* body);

// The decimal value of a Content-Length header ("+" or "-" allowed in front).
// Text that is not such a number counts as 0; a negative number gives no
// value (the request can never complete); a number beyond 64 bits saturates.
std::optional<qint64> contentLength(const QString& text);

// The path of a request target: the text before the first "?", leading "?"
// characters skipped; "/" when nothing is left.
QString pathOfTarget(const QString& target);

// What the head (the bytes before CR LF CR LF) says, or nothing when it
// cannot be used: not UTF-8, a first line with fewer than two words, or a
// negative content length.
struct RequestHead {
    QString method;
    QString target;
    QMap<QString, QString> headers; // lower-case names, trimmed values, the last line of a name wins
    qint64 contentLength = 0;
};
std::optional<RequestHead> parseHead(QByteArrayView head);

// Collects the bytes of one connection and tells when they hold a whole
// request. Each byte is searched for the end of the head at most once, so a
// client that trickles its request a byte at a time costs linear work.
class RequestReader {
public:
    enum class Status {
        incomplete, // keep reading
        complete,   // request() holds the request
        tooLarge,   // more than kRequestLimit bytes arrived
    };

    Status append(QByteArrayView bytes);
    Status status() const { return status_; }
    bool headReceived() const { return headEnd_ >= 0; }
    qsizetype size() const { return buffer_.size(); }
    // Valid once the status is complete.
    const AgentAPIHTTPRequest& request() const { return request_; }

private:
    Status evaluate();

    QByteArray buffer_;
    qsizetype searchedUpTo_ = 0;
    qsizetype headEnd_ = -1; // offset of the CR LF CR LF
    std::optional<RequestHead> head_;
    Status status_ = Status::incomplete;
    AgentAPIHTTPRequest request_;
};

// The whole-buffer reading: the request the bytes hold, or nothing while the
// request is incomplete or cannot be used. Bytes after the declared body are
// ignored. The size limit is not applied here.
std::optional<AgentAPIHTTPRequest> parseRequest(const QByteArray& buffer);

} // namespace tt::agent_api_http

#include "core/agent_api/agent_api_http.h"

#include "core/text/text.h"

#include <QStringDecoder>
#include <limits>

namespace tt::agent_api_http {

namespace {

const QByteArray kHeadEnd = QByteArrayLiteral("\r\n\r\n");

std::optional<RequestHead> unusable() { return std::nullopt; }

// Requests whose head is found and usable complete once the buffer holds
// `bodyStart + length` bytes; the sum is compared without overflowing.
bool bodyComplete(qsizetype bufferSize, qsizetype bodyStart, qint64 length)
{
    const qint64 available = qint64(bufferSize) - qint64(bodyStart);
    return length <= available;
}

AgentAPIHTTPRequest buildRequest(const RequestHead& head, const QByteArray& buffer, qsizetype bodyStart)
{
    return AgentAPIHTTPRequest(head.method, pathOfTarget(head.target), head.headers,
                               buffer.mid(bodyStart, qsizetype(head.contentLength)));
}

} // namespace

QString reasonPhrase(qint64 statusCode)
{
    switch (statusCode) {
    case 200: return QStringLiteral("OK");
    case 201: return QStringLiteral("Created");
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 413: return QStringLiteral("Content Too Large");
    case 415: return QStringLiteral("Unsupported Media Type");
    case 422: return QStringLiteral("Unprocessable Content");
    case 503: return QStringLiteral("Service Unavailable");
    default: return QStringLiteral("Internal Server Error");
    }
}

QByteArray serializeResponse(const AgentAPIHTTPResponse& response)
{
    // QMap keeps its keys in UTF-16 order, which matches code-point order for
    // every header name an HTTP client can send or read (ASCII).
    QMap<QString, QString> headers = response.headers;
    headers.insert(QStringLiteral("Content-Length"), QString::number(response.body.size()));
    headers.insert(QStringLiteral("Connection"), QStringLiteral("close"));
    headers.insert(QStringLiteral("Cache-Control"), QStringLiteral("no-store"));

    QString head = QStringLiteral("HTTP/1.1 %1 %2\r\n").arg(response.statusCode).arg(reasonPhrase(response.statusCode));
    QStringList lines;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        lines.append(it.key() + QStringLiteral(": ") + it.value());
    }
    head += lines.join(QStringLiteral("\r\n"));
    head += QStringLiteral("\r\n\r\n");
    return head.toUtf8() + response.body;
}

AgentAPIHTTPResponse plainResponse(qint64 statusCode, const char* body)
{
    return AgentAPIHTTPResponse{statusCode, {}, QByteArray(body)};
}

std::optional<qint64> contentLength(const QString& text)
{
    qsizetype pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    if (pos == text.size()) {
        return 0;
    }
    qint64 value = 0;
    bool saturated = false;
    for (; pos < text.size(); ++pos) {
        const char16_t c = text[pos].unicode();
        if (c < u'0' || c > u'9') {
            return 0;
        }
        const int digit = c - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            saturated = true;
        } else if (!saturated) {
            value = value * 10 + digit;
        }
    }
    if (saturated) {
        value = std::numeric_limits<qint64>::max();
    }
    if (negative && value != 0) {
        return std::nullopt;
    }
    return value;
}

QString pathOfTarget(const QString& target)
{
    qsizetype start = 0;
    while (start < target.size() && target[start] == u'?') {
        ++start;
    }
    if (start == target.size()) {
        return QStringLiteral("/");
    }
    const qsizetype end = target.indexOf(u'?', start);
    return end < 0 ? target.mid(start) : target.mid(start, end - start);
}

std::optional<RequestHead> parseHead(QByteArrayView head)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(head);
    if (decoder.hasError()) {
        return unusable();
    }
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    const QStringList words = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2) {
        return unusable();
    }
    RequestHead result;
    result.method = words[0];
    result.target = words[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0) {
            continue;
        }
        const QString name = text::lowercased(text::trimmedSpaces(line.left(colon)));
        result.headers.insert(name, text::trimmedSpaces(line.mid(colon + 1)));
    }
    const auto length = contentLength(result.headers.value(QStringLiteral("content-length"), QStringLiteral("0")));
    if (!length) {
        return unusable();
    }
    result.contentLength = *length;
    return result;
}

RequestReader::Status RequestReader::append(QByteArrayView bytes)
{
    if (status_ != Status::incomplete) {
        return status_;
    }
    buffer_.append(bytes);
    status_ = evaluate();
    return status_;
}

RequestReader::Status RequestReader::evaluate()
{
    // The size test comes first: a buffer over the limit is refused even when
    // it holds a whole request.
    if (buffer_.size() > kRequestLimit) {
        return Status::tooLarge;
    }
    if (headEnd_ < 0) {
        const qsizetype from = std::max<qsizetype>(0, searchedUpTo_ - (kHeadEnd.size() - 1));
        headEnd_ = buffer_.indexOf(kHeadEnd, from);
        searchedUpTo_ = buffer_.size();
        if (headEnd_ < 0) {
            return Status::incomplete;
        }
        head_ = parseHead(QByteArrayView(buffer_).first(headEnd_));
    }
    if (!head_) {
        return Status::incomplete; // unusable head: wait for the end of the stream
    }
    const qsizetype bodyStart = headEnd_ + kHeadEnd.size();
    if (!bodyComplete(buffer_.size(), bodyStart, head_->contentLength)) {
        return Status::incomplete;
    }
    request_ = buildRequest(*head_, buffer_, bodyStart);
    return Status::complete;
}

std::optional<AgentAPIHTTPRequest> parseRequest(const QByteArray& buffer)
{
    const qsizetype headEnd = buffer.indexOf(kHeadEnd);
    if (headEnd < 0) {
        return std::nullopt;
    }
    const auto head = parseHead(QByteArrayView(buffer).first(headEnd));
    if (!head) {
        return std::nullopt;
    }
    const qsizetype bodyStart = headEnd + kHeadEnd.size();
    if (!bodyComplete(buffer.size(), bodyStart, head->contentLength)) {
        return std::nullopt;
    }
    return buildRequest(*head, buffer, bodyStart);
}

} // namespace tt::agent_api_http

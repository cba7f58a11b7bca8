#include "core/agent_api/agent_api_http.h"

#include "core/text/text.h"

#include <QStringDecoder>
#include <algorithm>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

namespace tt::agent_api_http {

namespace {

const QByteArray kHeadEnd = QByteArrayLiteral("\r\n\r\n");

ParsedHead unusable(HeadProblem problem) { return ParsedHead{std::nullopt, problem}; }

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
    case 100: return QStringLiteral("Continue");
    case 411: return QStringLiteral("Length Required");
    case 413: return QStringLiteral("Content Too Large");
    case 415: return QStringLiteral("Unsupported Media Type");
    case 422: return QStringLiteral("Unprocessable Content");
    case 501: return QStringLiteral("Not Implemented");
    case 503: return QStringLiteral("Service Unavailable");
    default: return QStringLiteral("Internal Server Error");
    }
}

QByteArray serializeResponse(const AgentAPIHTTPResponse& response, bool keepAlive)
{
    // The three headers of the server's own, in name order; they replace
    // entries of the same name. QMap keeps its keys in UTF-16 order, which
    // matches code-point order for every header name an HTTP client can send
    // or read (ASCII), so the two ordered lists are merged as they are
    // written: every request pays for this, and the answers are small.
    const QString length = QString::number(response.body.size());
    const std::pair<QLatin1StringView, QStringView> own[] = {
        {QLatin1StringView("Cache-Control"), u"no-store"},
        {QLatin1StringView("Connection"), keepAlive ? QStringView(u"keep-alive") : QStringView(u"close")},
        {QLatin1StringView("Content-Length"), QStringView(length)},
    };
    QByteArray bytes;
    bytes.reserve(160 + response.body.size() + response.headers.size() * 64);
    const auto line = [&bytes](const auto& name, QStringView value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(name)>, QLatin1StringView>) {
            bytes.append(name.data(), name.size());
        } else {
            bytes.append(name.toUtf8());
        }
        bytes.append(": ");
        bytes.append(value.toUtf8());
        bytes.append("\r\n");
    };
    bytes.append("HTTP/1.1 ");
    bytes.append(QByteArray::number(response.statusCode));
    bytes.append(' ');
    bytes.append(reasonPhrase(response.statusCode).toUtf8());
    bytes.append("\r\n");
    std::size_t next = 0;
    for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it) {
        while (next < std::size(own) && QStringView(it.key()).compare(own[next].first) >= 0) {
            line(own[next].first, own[next].second);
            ++next;
        }
        if (next > 0 && QStringView(it.key()) == own[next - 1].first) {
            continue;
        }
        line(it.key(), it.value());
    }
    for (; next < std::size(own); ++next) {
        line(own[next].first, own[next].second);
    }
    bytes.append("\r\n");
    bytes.append(response.body);
    return bytes;
}

AgentAPIHTTPResponse plainResponse(qint64 statusCode, const char* body)
{
    return AgentAPIHTTPResponse{statusCode, {}, QByteArray(body)};
}

namespace {

char16_t unitAt(const QString& text, qsizetype i) { return text[i].unicode(); }
char16_t unitAt(QByteArrayView text, qsizetype i) { return char16_t(uchar(text[i])); }

template <typename Text>
std::optional<qint64> decimalLength(const Text& text)
{
    qsizetype pos = 0;
    bool negative = false;
    if (pos < text.size() && (unitAt(text, pos) == u'+' || unitAt(text, pos) == u'-')) {
        negative = unitAt(text, pos) == u'-';
        ++pos;
    }
    if (pos == text.size()) {
        return std::nullopt;
    }
    qint64 value = 0;
    bool saturated = false;
    for (; pos < text.size(); ++pos) {
        const char16_t c = unitAt(text, pos);
        if (c < u'0' || c > u'9') {
            return std::nullopt;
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

} // namespace

std::optional<qint64> contentLength(const QString& text)
{
    return decimalLength(text);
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

ParsedHead parseHead(QByteArrayView head)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(head);
    if (decoder.hasError()) {
        return unusable(HeadProblem::malformed);
    }
    const QStringView all(text);
    qsizetype lineEnd = all.indexOf(u"\r\n");
    const QStringView firstLine = all.first(lineEnd < 0 ? all.size() : lineEnd);
    const QList<QStringView> words = firstLine.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2) {
        return unusable(HeadProblem::malformed);
    }
    RequestHead result;
    result.method = words[0].toString();
    result.target = words[1].toString();
    std::optional<QString> lengthText;
    bool conflictingLengths = false;
    while (lineEnd >= 0) {
        const qsizetype start = lineEnd + 2;
        lineEnd = all.indexOf(u"\r\n", start);
        const QStringView line = all.sliced(start, (lineEnd < 0 ? all.size() : lineEnd) - start);
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0) {
            continue;
        }
        const QString name = text::lowercased(text::trimmedSpaces(line.first(colon).toString()));
        QString value = text::trimmedSpaces(line.sliced(colon + 1).toString());
        if (name == u"content-length") {
            conflictingLengths = conflictingLengths || (lengthText && *lengthText != value);
            lengthText = value;
        }
        result.headers.insert(name, std::move(value));
    }
    if (result.headers.contains(QStringLiteral("transfer-encoding"))) {
        // The last coding says how the body ends; only chunked has a way
        // for the client to try again (with a length instead).
        const QString codings = text::lowercased(result.headers.value(QStringLiteral("transfer-encoding")));
        const QString last = text::trimmedSpaces(codings.section(u',', -1));
        return unusable(last == u"chunked" ? HeadProblem::chunked : HeadProblem::unsupportedCoding);
    }
    const auto length = lengthText ? contentLength(*lengthText) : std::optional<qint64>(0);
    if (!length || conflictingLengths) {
        return unusable(HeadProblem::badLength);
    }
    result.contentLength = *length;
    result.expectsContinue = text::lowercased(result.headers.value(QStringLiteral("expect"))) == u"100-continue";
    const QString connection = text::lowercased(result.headers.value(QStringLiteral("connection")));
    const auto names = [&connection](QStringView option) {
        const QList<QStringView> options = QStringView(connection).split(u',');
        return std::any_of(options.begin(), options.end(),
                           [option](QStringView named) { return named.trimmed() == option; });
    };
    const QStringView version = words.size() > 2 ? words[2] : QStringView();
    const bool olderThanOneOne = !version.startsWith(u"HTTP/") || version == u"HTTP/1.0" || version.startsWith(u"HTTP/0.");
    result.keepAlive = olderThanOneOne ? names(u"keep-alive") : !names(u"close");
    return ParsedHead{std::move(result), HeadProblem::none};
}

namespace {

bool allAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

// The white space each reading trims, as it falls on ASCII: a header's name
// and value lose tabs and spaces, the options of a list any white space.
bool isTabOrSpace(char c) { return c == ' ' || c == '\t'; }
bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

template <typename Predicate>
QByteArrayView trimmedBy(QByteArrayView text, Predicate trims)
{
    while (!text.isEmpty() && trims(text.front())) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && trims(text.back())) {
        text.chop(1);
    }
    return text;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// `text` equals `lower` once lower-cased.
bool equalsFolded(QByteArrayView text, QByteArrayView lower)
{
    if (text.size() != lower.size()) {
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (asciiLower(text[i]) != lower[i]) {
            return false;
        }
    }
    return true;
}

// A comma-separated list names `option`, in any case.
bool listNames(QByteArrayView list, QByteArrayView option)
{
    for (qsizetype start = 0;;) {
        const qsizetype comma = list.indexOf(',', start);
        const QByteArrayView item = list.sliced(start, (comma < 0 ? list.size() : comma) - start);
        if (equalsFolded(trimmedBy(item, isAsciiSpace), option)) {
            return true;
        }
        if (comma < 0) {
            return false;
        }
        start = comma + 1;
    }
}

} // namespace

std::optional<HeadFraming> frameAsciiHead(QByteArrayView head)
{
    if (!allAscii(head)) {
        return std::nullopt;
    }
    HeadFraming framing;
    qsizetype lineEnd = head.indexOf("\r\n");
    const QByteArrayView firstLine = head.first(lineEnd < 0 ? head.size() : lineEnd);
    // The first three words, split at spaces only.
    QByteArrayView words[3];
    int wordCount = 0;
    for (qsizetype i = 0; i < firstLine.size() && wordCount < 3;) {
        if (firstLine[i] == ' ') {
            ++i;
            continue;
        }
        const qsizetype space = firstLine.indexOf(' ', i);
        const qsizetype end = space < 0 ? firstLine.size() : space;
        words[wordCount++] = firstLine.sliced(i, end - i);
        i = end;
    }
    if (wordCount < 2) {
        framing.problem = HeadProblem::malformed;
        return framing;
    }
    framing.method = words[0];
    framing.target = words[1];
    // The headers that frame the request; of each the last line counts, as
    // in parseHead's map, except that every length is compared.
    std::optional<QByteArrayView> length;
    std::optional<QByteArrayView> codings;
    QByteArrayView expect;
    QByteArrayView connection;
    bool conflictingLengths = false;
    while (lineEnd >= 0) {
        const qsizetype start = lineEnd + 2;
        lineEnd = head.indexOf("\r\n", start);
        const QByteArrayView line = head.sliced(start, (lineEnd < 0 ? head.size() : lineEnd) - start);
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) {
            continue;
        }
        const QByteArrayView name = trimmedBy(line.first(colon), isTabOrSpace);
        const QByteArrayView value = trimmedBy(line.sliced(colon + 1), isTabOrSpace);
        if (equalsFolded(name, "content-length")) {
            conflictingLengths = conflictingLengths || (length && *length != value);
            length = value;
        } else if (equalsFolded(name, "transfer-encoding")) {
            codings = value;
        } else if (equalsFolded(name, "expect")) {
            expect = value;
        } else if (equalsFolded(name, "connection")) {
            connection = value;
        }
    }
    if (codings) {
        const qsizetype comma = codings->lastIndexOf(',');
        const QByteArrayView last = trimmedBy(comma < 0 ? *codings : codings->sliced(comma + 1), isTabOrSpace);
        framing.problem = equalsFolded(last, "chunked") ? HeadProblem::chunked : HeadProblem::unsupportedCoding;
        return framing;
    }
    const auto contentLength = length ? decimalLength(*length) : std::optional<qint64>(0);
    if (!contentLength || conflictingLengths) {
        framing.problem = HeadProblem::badLength;
        return framing;
    }
    framing.contentLength = *contentLength;
    framing.expectsContinue = equalsFolded(expect, "100-continue");
    const QByteArrayView version = wordCount > 2 ? words[2] : QByteArrayView();
    const bool olderThanOneOne = !version.startsWith("HTTP/") || version == "HTTP/1.0" || version.startsWith("HTTP/0.");
    framing.keepAlive = olderThanOneOne ? listNames(connection, "keep-alive") : !listNames(connection, "close");
    return framing;
}

AgentAPIHTTPResponse refusal(HeadProblem problem)
{
    switch (problem) {
    case HeadProblem::chunked: return plainResponse(411, kLengthRequiredBody);
    case HeadProblem::unsupportedCoding: return plainResponse(501, kUnsupportedCodingBody);
    case HeadProblem::none:
    case HeadProblem::malformed:
    case HeadProblem::badLength: break;
    }
    return plainResponse(400, kMalformedBody);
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

void RequestReader::takeHead()
{
    const QByteArrayView head = QByteArrayView(buffer_).first(headEnd_);
    if (const auto framing = frameAsciiHead(head)) {
        problem_ = framing->problem;
        usableHead_ = problem_ == HeadProblem::none;
        contentLength_ = framing->contentLength;
        expectsContinue_ = framing->expectsContinue;
        keepAlive_ = framing->keepAlive;
        methodAt_ = framing->method.data() - head.data();
        methodSize_ = framing->method.size();
        targetAt_ = framing->target.data() - head.data();
        targetSize_ = framing->target.size();
        return;
    }
    ParsedHead parsed = parseHead(head);
    problem_ = parsed.problem;
    usableHead_ = parsed.head.has_value();
    if (usableHead_) {
        contentLength_ = parsed.head->contentLength;
        expectsContinue_ = parsed.head->expectsContinue;
        keepAlive_ = parsed.head->keepAlive;
    }
    decodedHead_ = std::move(parsed.head);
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
        takeHead();
    }
    if (!usableHead_) {
        return Status::refused;
    }
    const qsizetype bodyStart = headEnd_ + kHeadEnd.size();
    // A body that cannot fit is refused before the client sends it.
    if (contentLength_ > qint64(kRequestLimit - bodyStart)) {
        return Status::tooLarge;
    }
    if (!bodyComplete(buffer_.size(), bodyStart, contentLength_)) {
        return Status::incomplete;
    }
    requestEnd_ = bodyStart + qsizetype(contentLength_);
    return Status::complete;
}

const AgentAPIHTTPRequest& RequestReader::request() const
{
    if (!request_ && status_ == Status::complete) {
        if (decodedHead_) {
            request_ = buildRequest(*decodedHead_, buffer_, headEnd_ + kHeadEnd.size());
        } else if (const auto head = parseHead(QByteArrayView(buffer_).first(headEnd_)).head) {
            request_ = buildRequest(*head, buffer_, headEnd_ + kHeadEnd.size());
        }
    }
    static const AgentAPIHTTPRequest none;
    return request_ ? *request_ : none;
}

bool RequestReader::isFor(QLatin1StringView method, QLatin1StringView path) const
{
    if (status_ != Status::complete) {
        return false;
    }
    if (decodedHead_) {
        return decodedHead_->method.toUpper() == method && pathOfTarget(decodedHead_->target) == path;
    }
    // The method is compared as the request upper-cases it, the target as
    // pathOfTarget cuts it.
    const QByteArrayView methodBytes(buffer_.constData() + methodAt_, methodSize_);
    if (methodBytes.size() != method.size()) {
        return false;
    }
    for (qsizetype i = 0; i < methodBytes.size(); ++i) {
        const char c = methodBytes[i];
        if ((c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) != method[i].toLatin1()) {
            return false;
        }
    }
    QByteArrayView target(buffer_.constData() + targetAt_, targetSize_);
    while (!target.isEmpty() && target.front() == '?') {
        target = target.sliced(1);
    }
    if (target.isEmpty()) {
        return path == QLatin1StringView("/");
    }
    const qsizetype query = target.indexOf('?');
    return QLatin1StringView(query < 0 ? target : target.first(query)) == path;
}

// A connection that once took a large request does not keep its memory.
constexpr qsizetype kKeptBufferCapacity = 16384;

RequestReader::Status RequestReader::startNext()
{
    const qsizetype consumed = status_ == Status::complete ? requestEnd_ : buffer_.size();
    if (buffer_.capacity() > kKeptBufferCapacity) {
        buffer_ = buffer_.sliced(consumed);
    } else {
        buffer_.remove(0, consumed);
    }
    searchedUpTo_ = 0;
    headEnd_ = -1;
    usableHead_ = false;
    contentLength_ = 0;
    expectsContinue_ = false;
    keepAlive_ = false;
    methodAt_ = methodSize_ = targetAt_ = targetSize_ = 0;
    decodedHead_.reset();
    problem_ = HeadProblem::none;
    requestEnd_ = -1;
    request_.reset();
    status_ = buffer_.isEmpty() ? Status::incomplete : evaluate();
    return status_;
}

bool RequestReader::hasBytesBeyondRequest() const
{
    return status_ == Status::complete && buffer_.size() > requestEnd_;
}

QByteArrayView RequestReader::bytesBeyondRequest() const
{
    return hasBytesBeyondRequest() ? QByteArrayView(buffer_).sliced(requestEnd_) : QByteArrayView();
}

std::optional<AgentAPIHTTPRequest> parseRequest(const QByteArray& buffer)
{
    const qsizetype headEnd = buffer.indexOf(kHeadEnd);
    if (headEnd < 0) {
        return std::nullopt;
    }
    const auto head = parseHead(QByteArrayView(buffer).first(headEnd)).head;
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

/*
 * Turns the bytes of one connection into requests and a response into the bytes to send.
 * RequestReader::append collects bytes and runs evaluate, which finds the end of the head, lets
 * takeHead read it once, and then compares the buffer with the announced body length. An ASCII
 * head is kept as framing values and offsets into the buffer; any other is decoded at once by
 * parseHead. The full request is built when request() first asks for it, while isFor matches the
 * route without it. Once a status other than incomplete is reached, startNext has to run before
 * append takes more bytes.
 */
#include "core/agent_api/agent_api_http.h"

#include "core/http/response_writing.h"
#include "core/text/text.h"

#include <QStringDecoder>
#include <algorithm>
#include <iterator>
#include <utility>

namespace tt::agent_api_http {

namespace {

ParsedHead unusable(HeadProblem problem) { return ParsedHead{std::nullopt, problem}; }

// Requests whose head is found and usable complete once the buffer holds
// `bodyStart + length` bytes; the sum is compared without overflowing.
bool bodyComplete(qsizetype bufferSize, qsizetype bodyStart, qint64 length)
{
    // Subtracting keeps a huge announced length out of any addition. With 120 bytes held and the
    // body starting at 100, 20 are available: a length of 20 is complete, 21 is not.
    const qint64 available = qint64(bufferSize) - qint64(bodyStart);
    return length <= available;
}

AgentAPIHTTPRequest buildRequest(const RequestHead& head, const QByteArray& buffer, qsizetype bodyStart)
{
    // Callers check bodyComplete first, so the length fits qsizetype and mid() copies exactly the
    // body, leaving later bytes out.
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
    // Must stay sorted by name, since the merge below walks it once beside the sorted map. The
    // last entry views `length`, which therefore has to outlive the array.
    const std::pair<QLatin1StringView, QStringView> own[] = {
        {QLatin1StringView("Cache-Control"), u"no-store"},
        {QLatin1StringView("Connection"), keepAlive ? QStringView(u"keep-alive") : QStringView(u"close")},
        {QLatin1StringView("Content-Length"), QStringView(length)},
    };
    // The header count is an upper bound: an entry replaced by one of the three is not written.
    http::ResponseWriter writer(int(response.statusCode), reasonPhrase(response.statusCode).toUtf8(), response.body.size(),
                                response.headers.size() + 3);
    const auto ownLine = [&writer](const std::pair<QLatin1StringView, QStringView>& line) {
        writer.header(QByteArrayView(line.first.data(), line.first.size()), line.second);
    };
    std::size_t next = 0;
    for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it) {
        // Writes the server's lines that sort before or equal to the current key. With
        // "Connection" and "Content-Type" in the response, the first key releases Cache-Control
        // and Connection and is then skipped; the second releases Content-Length and is written
        // after it.
        while (next < std::size(own) && QStringView(it.key()).compare(own[next].first) >= 0) {
            ownLine(own[next]);
            ++next;
        }
        // After an equal key, `next` already points past the server's line, so the entry to
        // compare with is the previous one.
        if (next > 0 && QStringView(it.key()) == own[next - 1].first) {
            continue;
        }
        writer.header(it.key().toUtf8(), QStringView(it.value()));
    }
    // Lines sorting after the last response header are still due; with no response headers, all
    // three are written here.
    for (; next < std::size(own); ++next) {
        ownLine(own[next]);
    }
    return writer.finish(response.body);
}

AgentAPIHTTPResponse plainResponse(qint64 statusCode, const char* body)
{
    return AgentAPIHTTPResponse{statusCode, {}, QByteArray(body)};
}

std::optional<qint64> contentLength(const QString& text)
{
    return http::readLength(text, http::Reading::lenient);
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

namespace {

// The white space decoded text loses: a name, a value and the last
// transfer coding lose tabs and spaces, the options of a list any white
// space.
bool isSpaceOnly(char16_t c) { return c == u'\t' || QChar::category(char32_t(c)) == QChar::Separator_Space; }
// Wider than isSpaceOnly: line feeds, carriage returns and the line and paragraph separators count
// too.
bool isWhiteSpace(char16_t c) { return QChar::isSpace(char32_t(c)); }

// The cast matters where char is signed: a byte of 0x80 or more would be negative and pass the
// comparison. An empty view counts as ASCII.
bool allAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

} // namespace

ParsedHead parseHead(QByteArrayView head)
{
    // Stateless makes a UTF-8 sequence cut off at the end an error instead of keeping it for a
    // later call. ConvertInitialBom keeps a leading byte order mark as a character, so it is not
    // silently dropped from the method.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() works lazily; storing the result in a QString runs it, so hasError() has to be
    // asked afterwards.
    const QString text = decoder.decode(head);
    if (decoder.hasError()) {
        return unusable(HeadProblem::malformed);
    }
    // The framing headers are judged as the map holds them: names and
    // values lower-cased the Unicode way.
    RequestHead result;
    http::FramingFields<QString> fields(http::Reading::lenient);
    const auto line = http::walkHead(QStringView(text), http::Reading::lenient, isSpaceOnly,
                                     [&result, &fields](QStringView nameText, QStringView valueText) {
                                         const QString name = text::lowercased(nameText.toString());
                                         QString value = valueText.toString();
                                         // The lower-cased copy is for the framing verdict; the
                                         // map gets the value in its own case. This has to precede
                                         // the move of `value` below.
                                         fields.take(name, text::lowercased(value));
                                         result.headers.insert(name, std::move(value));
                                     });
    std::optional<http::RequestLine<QString>> words;
    if (line) {
        words = http::RequestLine<QString>{line->method.toString(), line->target.toString(), line->version.toString()};
    }
    const http::HeadFraming<QString> framing = fields.judge(words, isSpaceOnly, isWhiteSpace);
    if (framing.problem != HeadProblem::none) {
        // Headers gathered so far are dropped, which keeps the rule that a ParsedHead has a head
        // or a problem, not both.
        return unusable(framing.problem);
    }
    result.method = framing.method;
    result.target = framing.target;
    result.contentLength = framing.contentLength;
    result.expectsContinue = framing.expectsContinue;
    result.keepAlive = framing.keepAlive;
    return ParsedHead{std::move(result), HeadProblem::none};
}

// An empty result means a byte outside ASCII, not a bad head: a bad ASCII head comes back with its
// problem set. The method and target view the caller's bytes and last no longer than they do.
std::optional<HeadFraming> frameAsciiHead(QByteArrayView head)
{
    if (!allAscii(head)) {
        return std::nullopt;
    }
    return http::frameHead(head, http::Reading::lenient);
}

AgentAPIHTTPResponse refusal(HeadProblem problem)
{
    // There is no default label, so a compiler that checks enum switches can point out a
    // HeadProblem added later.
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
    // A settled status freezes the buffer: these bytes are not stored, and the same status is
    // returned until startNext.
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
        // Offsets rather than views, because a later append may reallocate buffer_ and leave
        // pointers into it dangling.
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
    // Moved last, after its fields are read. A filled decodedHead_ also tells request() and isFor
    // that the offsets are not in use.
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
        // headEnd_ survives between calls, so once the head is found, later appends skip the
        // search and takeHead and only check sizes.
        headEnd_ = headEndFinder_.find(buffer_);
        if (headEnd_ < 0) {
            return Status::incomplete;
        }
        takeHead();
    }
    if (!usableHead_) {
        return Status::refused;
    }
    // The buffer is within the limit here, so the room left for a body is not negative. With
    // bodyStart at 200, a length of 1048376 is accepted and 1048377 is too large.
    const qsizetype bodyStart = headEnd_ + http::kHeadEndSize;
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

// Builds and caches the request despite being const, through the mutable request_. An ASCII head
// gets its full parse here, as takeHead kept just its framing. Before completion the shared empty
// request is returned. The reference to a built request holds until startNext resets it.
const AgentAPIHTTPRequest& RequestReader::request() const
{
    if (!request_ && status_ == Status::complete) {
        if (decodedHead_) {
            request_ = buildRequest(*decodedHead_, buffer_, headEnd_ + http::kHeadEndSize);
        } else if (const auto head = parseHead(QByteArrayView(buffer_).first(headEnd_)).head) {
            request_ = buildRequest(*head, buffer_, headEnd_ + http::kHeadEndSize);
        }
    }
    static const AgentAPIHTTPRequest none;
    return request_ ? *request_ : none;
}

// `method` must be given in upper case, since only the request's side is converted: a received
// "post" matches "POST". Both branches have to agree with what request() would hold.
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
    // Without a complete request there is no known end to continue from, so everything buffered is
    // discarded.
    const qsizetype consumed = status_ == Status::complete ? requestEnd_ : buffer_.size();
    // sliced() copies the remaining bytes into a new array, which frees the large block; remove()
    // keeps the allocation for the next request.
    if (buffer_.capacity() > kKeptBufferCapacity) {
        buffer_ = buffer_.sliced(consumed);
    } else {
        buffer_.remove(0, consumed);
    }
    headEndFinder_.reset();
    // The state must be cleared before evaluate runs: a leftover headEnd_ would make it skip the
    // search and judge the new bytes by the old head.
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
    // The leftover bytes may already hold a whole request, so the caller has to act on this status
    // before waiting for more input.
    status_ = buffer_.isEmpty() ? Status::incomplete : evaluate();
    return status_;
}

bool RequestReader::hasBytesBeyondRequest() const
{
    // The status is tested first because requestEnd_ is -1 until a request is complete.
    return status_ == Status::complete && buffer_.size() > requestEnd_;
}

// The view points into buffer_ and becomes invalid when startNext changes it.
QByteArrayView RequestReader::bytesBeyondRequest() const
{
    return hasBytesBeyondRequest() ? QByteArrayView(buffer_).sliced(requestEnd_) : QByteArrayView();
}

// Keeps no state, so each call searches and parses from the start. An incomplete request and an
// unusable head give the same empty result; RequestReader tells them apart.
std::optional<AgentAPIHTTPRequest> parseRequest(const QByteArray& buffer)
{
    const qsizetype headEnd = buffer.indexOf(QByteArrayView(http::kHeadEnd, http::kHeadEndSize));
    if (headEnd < 0) {
        return std::nullopt;
    }
    const auto head = parseHead(QByteArrayView(buffer).first(headEnd)).head;
    if (!head) {
        return std::nullopt;
    }
    const qsizetype bodyStart = headEnd + http::kHeadEndSize;
    if (!bodyComplete(buffer.size(), bodyStart, head->contentLength)) {
        return std::nullopt;
    }
    return buildRequest(*head, buffer, bodyStart);
}

} // namespace tt::agent_api_http

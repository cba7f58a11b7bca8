/*
 * Turns an operation's method, path, body and token into a paced HTTP exchange, and turns a failed
 * answer into an OrlinError. send() builds the request once, waits for the limiter before each
 * try, holds the limiter after a rate refusal, and leaves the final status to classify(). The
 * limiter may be shared with other requesters, so a hold set here delays their requests too.
 * normalizeIdentifier() stands apart from that path: it reduces a pasted id or link to the dashed
 * form before a path is built from it.
 */
#include "core/notion/notion_request.h"

#include "core/text/text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace tt::notion {

namespace {

// The "C" locale, whatever LC_NUMERIC the application runs under: a comma
// locale must not change how "1.5" reads.
locale_t cLocale()
{
    // Built on the first call and kept for the life of the process, so callers must not free it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

// strtod skips leading white space by itself, so parseRetryAfter() tests the first byte with this
// to refuse " 5". The six characters are spelled out because isspace() follows the current locale.
bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text as a URL reference. A link copied with its title in another
// script carries that title unencoded, which strict URL syntax refuses; read
// with those characters percent-encoded it is still a link, so its query
// and fragment stay out of the digits.
std::optional<Url> parseReference(const QString& text)
{
    if (auto url = Url::parse(text)) {
        return url;
    }
    QByteArray encoded;
    bool changed = false;
    for (const char byte : text.toUtf8()) {
        // char may be signed; without the cast a byte such as 0xC3 would be negative, pass the
        // ASCII test and never be encoded. As unsigned it becomes "%C3", so "é" (C3 A9) gives
        // "%C3%A9".
        const auto b = static_cast<unsigned char>(byte);
        if (b < 0x80) {
            encoded.append(byte);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            encoded.append('%').append(hex[b >> 4]).append(hex[b & 0xF]);
            changed = true;
        }
    }
    // With nothing encoded the text is the one that already failed to parse, so a second try is
    // pointless.
    return changed ? Url::parse(QString::fromLatin1(encoded)) : std::nullopt;
}

// Leaves the bracket open: notionErrorMessage() closes it, with the service's text or with the
// fixed advice after it.
QString messageOf(const HTTPResponse& response)
{
    return QStringLiteral("Notion rejected the request (HTTP %1").arg(response.statusCode);
}

} // namespace

std::optional<double> parseRetryAfter(const QString& value)
{
    const QByteArray bytes = value.toUtf8();
    if (bytes.isEmpty() || isCSpace(bytes.front())) {
        return std::nullopt;
    }
    const char* begin = bytes.constData();
    char* end = nullptr;
    // end marks where reading stopped. "1.5" is read whole and gives 1.5, while "5 s" stops after
    // the 5 and is refused below.
    const double seconds = strtod_l(begin, &end, cLocale());
    if (end == begin || end != begin + bytes.size()) {
        return std::nullopt; // nothing read, trailing text, or an embedded NUL
    }
    // "inf" and "nan" are numbers to strtod, and "1e999" overflows to infinity, so a complete read
    // does not yet mean a usable wait.
    if (!std::isfinite(seconds) || seconds < 0) {
        return std::nullopt;
    }
    return std::min(seconds + 0.0, kMaximumRetryAfterSeconds); // + 0.0 turns -0 into 0
}

std::optional<QString> notionRawErrorMessage(const HTTPResponse& response)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonValue message = document.object().value(QStringLiteral("message"));
    // An absent "message" is an undefined value, which is not a string, so it ends here as well.
    if (!message.isString() || message.toString().isEmpty()) {
        return std::nullopt;
    }
    return message.toString();
}

QString notionErrorMessage(const HTTPResponse& response)
{
    if (const auto raw = notionRawErrorMessage(response)) {
        return messageOf(response) + QStringLiteral("): ") + text::prefixCharacters(*raw, 500);
    }
    return messageOf(response) + QStringLiteral("). Recreate or revalidate TackTrove databases.");
}

OrlinError classify(const HTTPResponse& response, bool ambiguousOnServerFailure)
{
    const int status = response.statusCode;
    switch (status) {
    case 400:
        // The status alone does not tell an archived target from a malformed body, so the message
        // text decides. A 400 without a readable message stays a permanent failure.
        if (const auto raw = notionRawErrorMessage(response);
            raw && raw->contains(QStringLiteral("archived"), Qt::CaseInsensitive)) {
            return OrlinError::destinationNotFound();
        }
        return OrlinError::permanentServiceFailure(status, notionErrorMessage(response));
    case 401:
        return OrlinError::authenticationFailed();
    case 403:
        return OrlinError::accessDenied();
    case 404:
        return OrlinError::destinationNotFound();
    case 409:
    case 502:
    case 503:
    case 504:
        return OrlinError::retryableServiceFailure(status);
    case 429:
    case 529: {
        // A missing header and one that does not parse, such as a date, both give rateLimited
        // without a wait time.
        const auto header = response.headers.constFind(QStringLiteral("retry-after"));
        return OrlinError::rateLimited(header == response.headers.cend() ? std::nullopt : parseRetryAfter(*header));
    }
    case 500:
        // After a 500 the work may or may not have been done. The other retryable statuses ignore
        // the flag here; send() converts them afterwards.
        return ambiguousOnServerFailure ? OrlinError::ambiguousDelivery() : OrlinError::retryableServiceFailure(status);
    default:
        return OrlinError::permanentServiceFailure(status, notionErrorMessage(response));
    }
}

QString hexadecimalDigits(const QString& text)
{
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')) {
            digits.append(c);
        } else if (u >= u'A' && u <= u'F') {
            digits.append(QChar(char16_t(u - u'A' + u'a')));
        }
    }
    return digits;
}

QString normalizeIdentifier(const QString& input)
{
    QString candidate = text::trimmed(input);
    if (const auto url = parseReference(candidate)) {
        // A link: only its last path segment names the page; a trailing "/"
        // adds no segment, and a path without segments names nothing.
        const QStringList segments = url->path().split(u'/', Qt::SkipEmptyParts);
        // Decoding comes before the digits are picked out: an escape left as "%C3" would add the
        // digits c and 3 to the count.
        candidate = segments.isEmpty() ? QString() : QUrl::fromPercentEncoding(segments.last().toUtf8());
    }
    const QString digits = hexadecimalDigits(candidate);
    if (digits.size() < 32) {
        throw OrlinError::destinationNotFound();
    }
    // The id stands at the end of a link's segment, after the title, whose letters can be
    // hexadecimal too. "Decade-" before 32 digits gives 38, and taking the last 32 drops the six
    // from the title.
    const QString id = digits.right(32);
    return id.mid(0, 8) + u'-' + id.mid(8, 4) + u'-' + id.mid(12, 4) + u'-' + id.mid(16, 4) + u'-' + id.mid(20, 12);
}

NotionRequester::NotionRequester(std::shared_ptr<HTTPTransport> transport, Url baseURL,
                                 std::shared_ptr<NotionRateLimiter> limiter)
    : transport_(std::move(transport)), baseURL_(std::move(baseURL)), limiter_(std::move(limiter))
{
}

Url NotionRequester::url(const QString& path) const
{
    // With a base path of "/v1", the path "pages/a b" gives "/v1/pages/a%20b". Empty segments are
    // skipped, so a leading or doubled "/" in the path changes nothing.
    QString text = baseURL_.text();
    // The base may carry a query or fragment in theory; segments go before it.
    QString tail;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'?' || text[i] == u'#') {
            tail = text.mid(i);
            text.truncate(i);
            break;
        }
    }
    for (const QString& segment : path.split(u'/', Qt::SkipEmptyParts)) {
        if (!text.endsWith(u'/')) {
            text.append(u'/');
        }
        // The listed characters may stand unencoded in a path segment. "?", "#" and "%" are not
        // among them, so a segment cannot start a query, and an already encoded path would be
        // encoded twice.
        text.append(QString::fromLatin1(QUrl::toPercentEncoding(segment.toUtf8(), QByteArrayLiteral("!$&'()*+,;=:@"))));
    }
    const auto result = Url::parse(text + tail);
    // Every segment is percent-encoded, so a valid base always gives a valid URL.
    return result ? *result : baseURL_;
}

HTTPRequest NotionRequester::makeRequest(HTTPMethod method, const QString& path, std::optional<QByteArray> body,
                                         const QString& token) const
{
    HTTPHeaders headers;
    headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    headers.insert(QStringLiteral("Notion-Version"), QString::fromLatin1(kAPIVersion));
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    if (method == HTTPMethod::get) {
        body.reset();
    }
    return HTTPRequest{method, url(path), std::move(headers), std::move(body)};
}

QCoro::Task<HTTPResponse> NotionRequester::send(HTTPMethod method, QString path, std::optional<QByteArray> body,
                                                QString token, bool ambiguousOnServerFailure) const
{
    // Built before the first co_await because makeRequest() reads members. After a suspension the
    // requester may be gone, so the code below uses only locals, parameters and static constants.
    const HTTPRequest request = makeRequest(method, path, std::move(body), token);
    // Held by value: the requester's owner may go while this waits.
    const std::shared_ptr<HTTPTransport> transport = transport_;
    const std::shared_ptr<NotionRateLimiter> limiter = limiter_;
    std::optional<HTTPResponse> response;
    // With a limiter there are at most four sends and three holds; a fourth refusal leaves the
    // loop and is raised as rateLimited. Without a limiter the first refusal is raised at once.
    for (int attempt = 1;; ++attempt) {
        if (limiter) {
            co_await limiter->acquire();
        }
        try {
            response = co_await transport->send(request);
        } catch (const OrlinError& error) {
            // Retrying a page creation that did arrive would make a second page, so the caller
            // must learn that the outcome is unknown. A failure known to precede arrival keeps its
            // own kind.
            if (ambiguousOnServerFailure && error.kind() == OrlinError::Case::transportFailure
                && error.requestMayHaveArrived()) {
                throw OrlinError::ambiguousDelivery();
            }
            throw;
        }
        const bool rateLimited = response->statusCode == 429 || response->statusCode == 529;
        if (!rateLimited || !limiter || attempt >= kRateLimitedAttempts) {
            break;
        }
        // Notion did nothing with it: wait out its pause (every other request
        // of the application waits too), then send the same request again.
        std::chrono::milliseconds pause = kDefaultRetryAfter;
        const auto header = response->headers.constFind(QStringLiteral("retry-after"));
        if (header != response->headers.cend()) {
            if (const auto seconds = parseRetryAfter(*header)) {
                // Rounded up so that the wait is never shorter than asked: 0.0004 s becomes 1 ms,
                // not 0. The cap in parseRetryAfter() keeps the product within 3,600,000.
                pause = std::chrono::milliseconds(qint64(std::ceil(*seconds * 1000.0)));
            }
        }
        // This only records the hold; the waiting happens in acquire() at the top of the next
        // round.
        limiter->holdFor(pause);
    }
    if (response->statusCode >= 200 && response->statusCode <= 299) {
        co_return std::move(*response);
    }
    OrlinError error = classify(*response, ambiguousOnServerFailure);
    // classify() has already made a 500 ambiguous; this does the same for 409, 502, 503 and 504.
    if (ambiguousOnServerFailure && error.kind() == OrlinError::Case::retryableServiceFailure) {
        throw OrlinError::ambiguousDelivery();
    }
    throw error;
}

} // namespace tt::notion

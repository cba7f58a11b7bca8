#pragma once

// The request layer every Notion operation runs through: URL, the three
// headers, the status test and the translation of failed answers into
// OrlinError cases, plus the normalisation of page and database ids.

#include "core/json/json.h"
#include "core/models/http.h"
#include "core/models/notion_destinations.h"
#include "core/models/orlin_error.h"
#include "core/notion/notion_rate_limiter.h"
#include "core/services/interfaces/http_transport.h"
#include "core/url/url.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace tt::notion {

// The Notion API version sent with every request ("Notion-Version") and
// stamped into the destinations written under it.
inline constexpr const char* kAPIVersion = kNotionAPIVersion;

// The longest wait a "retry-after" answer can ask for; longer waits are cut
// to it so that callers never plan absurd delays.
inline constexpr double kMaximumRetryAfterSeconds = 3600.0;

// The seconds of a "retry-after" value: the whole text must read as a C
// number (decimal, hexadecimal, with sign and exponent); leading white
// space, trailing text, empty text and dates give nothing. Values that are
// not finite or are negative give nothing; larger ones than the maximum are
// cut to it.
std::optional<double> parseRetryAfter(const QString& value);

// The service's own "message" text, when the body is a JSON object whose
// "message" is a non-empty string.
std::optional<QString> notionRawErrorMessage(const HTTPResponse& response);

// "Notion rejected the request (HTTP <status>): <first 500 characters of the
// message>", or, without a message, "Notion rejected the request (HTTP
// <status>). Recreate or revalidate TackTrove databases.".
QString notionErrorMessage(const HTTPResponse& response);

// The error a non-2xx answer raises. With `ambiguousOnServerFailure` (page
// creation) a 500 is ambiguousDelivery instead of retryableServiceFailure.
OrlinError classify(const HTTPResponse& response, bool ambiguousOnServerFailure);

// The ASCII hexadecimal digits of `text`, lower-cased, in order. Only ASCII
// digits count, so no other script's digits can reach a request path.
QString hexadecimalDigits(const QString& text);

// The canonical 36-character id (8-4-4-4-12, lower case) of a page or
// database id or link: the last 32 hexadecimal digits of the text, or of the
// last path segment when the text is a URL (query and fragment never count).
// Fewer than 32 digits fail with OrlinError::destinationNotFound.
QString normalizeIdentifier(const QString& text);

// Runs requests against the Notion API for one client.
class NotionRequester {
public:
    // How often one request is sent while Notion answers it with 429.
    static constexpr int kRateLimitedAttempts = 4;
    // The pause after a 429 that names none.
    static constexpr std::chrono::milliseconds kDefaultRetryAfter{1000};

    // Without a limiter nothing is paced (tests of single requests).
    NotionRequester(std::shared_ptr<HTTPTransport> transport, Url baseURL,
                    std::shared_ptr<NotionRateLimiter> limiter = nullptr);

    // The base URL followed by the "/"-separated segments of `path`, each
    // percent-encoded.
    Url url(const QString& path) const;

    // The request as sent: the three headers on every method; GET carries
    // no body.
    HTTPRequest makeRequest(HTTPMethod method, const QString& path, std::optional<QByteArray> body,
                            const QString& token) const;

    // Sends one request and returns the answer of a 2xx status; any other
    // status raises classify(). Each send waits for the limiter; a request
    // that Notion refused for its rate (429, 529; nothing was done) holds
    // the limiter for the Retry-After and goes again, up to
    // kRateLimitedAttempts sends in all. Nothing else is retried.
    //
    // `ambiguousOnServerFailure` is set only when creating a page, where a
    // failure after sending can leave a page behind: then every transport
    // failure after which the request may have arrived and every retryable
    // status (409, 500, 502, 503, 504) raise ambiguousDelivery. Other errors
    // (a refused connection, a 429) pass unchanged.
    QCoro::Task<HTTPResponse> send(HTTPMethod method, QString path, std::optional<QByteArray> body, QString token,
                                   bool ambiguousOnServerFailure = false) const;

    // send() followed by decodeAnswer<T>().
    template <typename T>
    QCoro::Task<T> sendDecoding(HTTPMethod method, QString path, std::optional<QByteArray> body, QString token,
                                bool ambiguousOnServerFailure = false) const
    {
        const HTTPResponse response =
            co_await send(method, std::move(path), std::move(body), std::move(token), ambiguousOnServerFailure);
        co_return decodeAnswer<T>(response, ambiguousOnServerFailure);
    }

    // Reads a 2xx answer strictly as T; failure is the json::DecodingError.
    // When the request created something (`ambiguousOnServerFailure`), an
    // answer that does not decode is ambiguousDelivery instead: the service
    // said yes, so the page exists even though its answer is unreadable.
    template <typename T>
    static T decodeAnswer(const HTTPResponse& response, bool ambiguousOnServerFailure = false)
    {
        try {
            return json::decodeBytes<T>(response.body);
        } catch (const json::DecodingError&) {
            if (ambiguousOnServerFailure) {
                throw OrlinError::ambiguousDelivery();
            }
            throw;
        }
    }

    const std::shared_ptr<HTTPTransport>& transport() const { return transport_; }
    const Url& baseURL() const { return baseURL_; }
    const std::shared_ptr<NotionRateLimiter>& limiter() const { return limiter_; }

private:
    std::shared_ptr<HTTPTransport> transport_;
    Url baseURL_;
    std::shared_ptr<NotionRateLimiter> limiter_;
};

} // namespace tt::notion

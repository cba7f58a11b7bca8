#pragma once

#include "core/models/http.h"
#include "core/services/interfaces/http_transport.h"

#include <QPointer>
#include <chrono>

class QNetworkAccessManager;

namespace tt {

// The production HTTP transport: one exchange over the application's shared
// QNetworkAccessManager (the "session"). It judges no status; it fails only
// when no HTTP answer arrives: OrlinError::transportFailure("Network request
// failed.") for every network failure (time-out included), and
// OrlinError::invalidResponse when the answer is not an HTTP answer.
class URLSessionHTTPTransport final : public HTTPTransport {
public:
    // Notion requests give up after this long without progress.
    static constexpr std::chrono::milliseconds kDefaultTimeout{20000};

    // `session` is not owned and must outlive the transport's requests.
    explicit URLSessionHTTPTransport(QNetworkAccessManager* session,
                                     std::chrono::milliseconds timeout = kDefaultTimeout);

    // Response header names are lower-cased; where two names meet after
    // lower-casing, the later one wins.
    QCoro::Task<HTTPResponse> send(HTTPRequest request) override;

private:
    QPointer<QNetworkAccessManager> session_;
    std::chrono::milliseconds timeout_;
};

} // namespace tt

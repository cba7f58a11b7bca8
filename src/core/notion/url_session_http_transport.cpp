#include "core/notion/url_session_http_transport.h"

#include "core/models/orlin_error.h"

#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>

namespace tt {

namespace {

// `sent`: whether any of the request may have reached the server.
OrlinError networkFailure(bool sent = true)
{
    return OrlinError::transportFailure(QStringLiteral("Network request failed."), sent);
}

// Failures that happen before the first byte of the request is written: no
// connection was made (refused, no such host, no network), or no secure
// channel was agreed on. Everything else (a reset, a time-out, a closed
// connection) may come after the server received the request.
bool failedBeforeSending(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return true;
    default:
        return false;
    }
}

// A line break or NUL in a header would end the field early and let the rest
// of the text pose as further headers or as a body (a token pasted with a
// trailing newline is enough), so such a request is never written out.
bool isSafeHeaderText(const QString& text)
{
    for (const QChar c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\0') {
            return false;
        }
    }
    return true;
}

struct LaterDeleter {
    void operator()(QNetworkReply* reply) const
    {
        if (reply) {
            reply->deleteLater();
        }
    }
};

} // namespace

URLSessionHTTPTransport::URLSessionHTTPTransport(QNetworkAccessManager* session, std::chrono::milliseconds timeout)
    : session_(session), timeout_(timeout)
{
}

QCoro::Task<HTTPResponse> URLSessionHTTPTransport::send(HTTPRequest request)
{
    if (!session_) {
        throw networkFailure(false);
    }
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        if (!isSafeHeaderText(it.key()) || !isSafeHeaderText(it.value())) {
            throw networkFailure(false);
        }
    }
    QNetworkRequest networkRequest(request.url.toQUrl());
    networkRequest.setTransferTimeout(int(timeout_.count()));
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        networkRequest.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }

    const QByteArray verb = rawValue(request.method).toLatin1();
    QNetworkReply* sent = nullptr;
    if (request.method == HTTPMethod::get && !request.body) {
        sent = session_->get(networkRequest);
    } else {
        sent = session_->sendCustomRequest(networkRequest, verb, request.body.value_or(QByteArray()));
    }
    // The manager owns its replies; a QPointer notices if it takes this one
    // away while we wait.
    QPointer<QNetworkReply> reply(sent);
    std::unique_ptr<QNetworkReply, LaterDeleter> cleanup(sent);

    if (!sent->isFinished()) {
        co_await qCoro(sent, &QNetworkReply::finished);
    }
    if (!reply) {
        (void)cleanup.release();
        throw networkFailure();
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Codes below 200 are failures of the connection itself (refused, reset,
    // time-out, TLS, proxy); from 200 on Qt reports an HTTP status it
    // received, and the answer is still an answer.
    if (error != QNetworkReply::NoError && (error < QNetworkReply::ContentAccessDenied || !status.isValid())) {
        throw networkFailure(!failedBeforeSending(error));
    }
    if (!status.isValid()) {
        throw OrlinError::invalidResponse();
    }

    HTTPResponse response;
    response.statusCode = status.toInt();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        response.headers.insert(QString::fromLatin1(name).toLower(), QString::fromLatin1(value));
    }
    response.body = reply->readAll();
    co_return response;
}

} // namespace tt

/*
 * Runs a browser sign-in as a coroutine: authenticate() arms the shared state, opens the page and
 * sleeps; deliverCallback() or cancel() changes that state and wakes it later, from the event
 * loop.
 */
#include "cloud/web_authentication_session.h"

#include "cloud/backend_client.h"

#include <QDesktopServices>

namespace tt {

bool DesktopUrlOpener::openUrl(const Url& url)
{
    return QDesktopServices::openUrl(url.toQUrl());
}

WebAuthenticationSession::WebAuthenticationSession(std::shared_ptr<UrlOpener> opener, QObject* parent)
    : QObject(parent), opener_(std::move(opener))
{
}

QCoro::Task<Url> WebAuthenticationSession::authenticate(Url url, QString callbackScheme)
{
    cancel();
    const quint64 mine = ++generation_;
    // Armed before the page opens, so a callback arriving during openUrl() is still accepted.
    waiting_ = true;
    scheme_ = callbackScheme.toLower();
    result_.reset();
    if (!opener_->openUrl(url)) {
        waiting_ = false;
        throw BackendError(QStringLiteral("The web authentication session was cancelled: the sign-in page could not be opened."));
    }
    while (waiting_ && generation_ == mine) {
        co_await settled_.wait();
    }
    // If waiting sign-in 1 is replaced, cancel() makes the number 2 and the new call 3; the first
    // wakes, sees 3 and throws, leaving the newer result alone.
    if (generation_ != mine || !result_) {
        throw BackendError(QStringLiteral("The web authentication session was cancelled."));
    }
    Url received = *result_;
    result_.reset();
    co_return received;
}

bool WebAuthenticationSession::deliverCallback(const Url& url)
{
    if (!waiting_ || url.scheme() != scheme_) {
        return false;
    }
    // Further callbacks are now refused, and cancel() no longer discards the result.
    waiting_ = false;
    result_ = url;
    settled_.wakeAll();
    return true;
}

void WebAuthenticationSession::cancel()
{
    if (!waiting_) {
        return;
    }
    waiting_ = false;
    result_.reset();
    ++generation_;
    settled_.wakeAll();
}

} // namespace tt

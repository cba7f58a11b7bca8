/*
 * Narrows the URLs the program is handed to one sign-in callback and delivers it. open() tests the
 * first URL and either routes it or holds it until setReady(); route() then offers it to a running
 * web sign-in and, if that declines, to the model's handler.
 */
#include "app/shell/url_router.h"

#include "app/shell/shell_log.h"
#include "core/async/detached_task.h"

#include <QPointer>

namespace tt::shell {

UrlRouter::UrlRouter(QString callbackScheme, Routes routes, QObject* parent)
    : QObject(parent), callbackScheme_(callbackScheme.toLower()), routes_(std::move(routes))
{
}

bool UrlRouter::isAuthenticationCallback(const Url& url) const
{
    return url.isAbsolute() && url.scheme() == callbackScheme_ && url.host().toLower() == QLatin1String("auth");
}

void UrlRouter::setReady()
{
    ready_ = true;
    // Emptying the slot while taking the URL keeps a repeated call from routing it twice.
    if (auto url = std::exchange(waiting_, std::nullopt))
        route(std::move(*url));
}

void UrlRouter::open(std::vector<Url> urls)
{
    if (urls.empty())
        return;
    if (urls.size() > 1)
        qCInfo(lifecycleLog) << "Handling the first of" << urls.size() << "URLs.";
    if (!isAuthenticationCallback(urls.front())) {
        // Never logged whole: a callback may carry a token.
        qCInfo(lifecycleLog) << "Ignoring a URL that is not TackTrove's sign-in callback (scheme"
                             << urls.front().scheme() << ").";
        return;
    }
    if (!ready_) {
        // There is one slot: a later callback replaces the one still waiting.
        waiting_ = urls.front();
        return;
    }
    route(urls.front());
}

void UrlRouter::route(Url url)
{
    qCInfo(lifecycleLog) << "Handling a sign-in callback.";
    if (routes_.deliverToWebSignIn && routes_.deliverToWebSignIn(url))
        return;
    if (!routes_.handleCallback)
        return;
    // The lambda captures nothing, since it can be gone before its coroutine ends; parameters live
    // in the coroutine's frame. The guarded pointer turns null if the router is deleted during the
    // wait.
    runDetached([](QPointer<UrlRouter> self, QCoro::Task<void> handled) -> QCoro::Task<void> {
        co_await std::move(handled);
        qCInfo(lifecycleLog) << "Sign-in callback handled.";
        if (self && self->routes_.showProfile)
            self->routes_.showProfile();
    }(QPointer<UrlRouter>(this), routes_.handleCallback(std::move(url))));
}

} // namespace tt::shell

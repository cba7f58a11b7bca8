/*
 * Tops up a token bucket for the time since the previous request, then either spends a token and
 * passes the request to the wrapped transport or answers with a ready-made 429.
 */
#include "support/rate_limited_notion.h"

#include <algorithm>

namespace tt::test {

RateLimitedNotion::RateLimitedNotion(std::shared_ptr<HTTPTransport> notion, std::shared_ptr<MonotonicClock> clock,
                                     double perSecond, int burst)
    : notion_(std::move(notion)), clock_(std::move(clock)), perSecond_(perSecond), burst_(burst), tokens_(burst),
      last_(clock_->now())
{
}

QCoro::Task<HTTPResponse> RateLimitedNotion::send(HTTPRequest request)
{
    const std::chrono::milliseconds now = clock_->now();
    // From an empty bucket at 3 a second, 333 ms give 0.999 of a token (refused) and 334 ms give
    // 1.002 (accepted). The cap keeps idle time from saving up more than one burst.
    tokens_ = std::min(burst_, tokens_ + double((now - last_).count()) * perSecond_ / 1000.0);
    last_ = now;
    // A hair of tolerance for the rounding of whole milliseconds.
    if (tokens_ < 1.0 - 1e-9) {
        ++refused_;
        HTTPResponse refusal;
        refusal.statusCode = 429;
        refusal.headers.insert(QStringLiteral("retry-after"), QStringLiteral("1"));
        refusal.headers.insert(QStringLiteral("content-type"), QStringLiteral("application/json"));
        refusal.body = R"({"object":"error","status":429,"code":"rate_limited","message":"You have been rate limited. Please try again in a few minutes."})";
        co_return refusal;
    }
    tokens_ -= 1.0;
    ++accepted_;
    co_return co_await notion_->send(std::move(request));
}

} // namespace tt::test

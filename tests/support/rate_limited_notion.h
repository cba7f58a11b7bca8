#pragma once

#include "core/async/monotonic_clock.h"
#include "core/services/interfaces/http_transport.h"

#include <memory>

namespace tt::test {

// Notion's rate limit in front of a Notion stand-in: a bucket of `burst`
// requests refilled at `perSecond` on the given clock. A request that finds
// it empty is refused with 429 and "Retry-After: 1", as Notion does, and
// never reaches the stand-in.
class RateLimitedNotion final : public HTTPTransport {
public:
    RateLimitedNotion(std::shared_ptr<HTTPTransport> notion, std::shared_ptr<MonotonicClock> clock, double perSecond = 3.0,
                      int burst = 3);

    QCoro::Task<HTTPResponse> send(HTTPRequest request) override;

    int accepted() const { return accepted_; }
    int refused() const { return refused_; }

private:
    std::shared_ptr<HTTPTransport> notion_;
    std::shared_ptr<MonotonicClock> clock_;
    double perSecond_;
    double burst_;
    double tokens_;
    std::chrono::milliseconds last_{0};
    int accepted_ = 0;
    int refused_ = 0;
};

} // namespace tt::test

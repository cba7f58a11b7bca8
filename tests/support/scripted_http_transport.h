#pragma once

#include "core/services/interfaces/http_transport.h"

#include <deque>
#include <exception>
#include <functional>
#include <variant>
#include <vector>

namespace tt::test {

// An HTTP transport that answers from a queue, one step per request, and
// records every request. A step is a response, an error to throw (no HTTP
// response arrived) or a handler that builds the response from the request.
// A request with nothing queued fails the test and throws.
class ScriptedHTTPTransport final : public HTTPTransport {
public:
    using Handler = std::function<HTTPResponse(const HTTPRequest&)>;

    void enqueue(HTTPResponse response) { steps_.emplace_back(std::move(response)); }
    void enqueue(int statusCode, QByteArray body = {}, HTTPHeaders headers = {})
    {
        enqueue(HTTPResponse{statusCode, std::move(headers), std::move(body)});
    }
    template <typename E>
    void enqueueError(E error) { steps_.emplace_back(std::make_exception_ptr(std::move(error))); }
    void enqueueHandler(Handler handler) { steps_.emplace_back(std::move(handler)); }

    QCoro::Task<HTTPResponse> send(HTTPRequest request) override;

    const std::vector<HTTPRequest>& requests() const { return requests_; }
    std::size_t remaining() const { return steps_.size(); }

private:
    std::deque<std::variant<HTTPResponse, std::exception_ptr, Handler>> steps_;
    std::vector<HTTPRequest> requests_;
};

} // namespace tt::test

/*
 * Answers each request with the next scripted step: a thrown error, a handler's result or a fixed
 * response. A request beyond the script fails the test and throws.
 */
#include "support/scripted_http_transport.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace tt::test {

QCoro::Task<HTTPResponse> ScriptedHTTPTransport::send(HTTPRequest request)
{
    requests_.push_back(request);
    if (steps_.empty()) {
        const QString line = rawValue(request.method) + QLatin1Char(' ') + request.url.text();
        ADD_FAILURE() << "unexpected HTTP request: " << line.toStdString();
        throw std::logic_error("unexpected HTTP request: " + line.toStdString());
    }
    // Taken off the queue before it is used, so a step that throws is spent too.
    auto step = std::move(steps_.front());
    steps_.pop_front();
    if (auto* error = std::get_if<std::exception_ptr>(&step)) {
        std::rethrow_exception(*error);
    }
    if (auto* handler = std::get_if<Handler>(&step)) {
        co_return (*handler)(request);
    }
    co_return std::get<HTTPResponse>(std::move(step));
}

} // namespace tt::test

#pragma once

#include "core/models/http.h"

#include <QCoro/QCoroTask>

namespace tt {

// One HTTP exchange. Answers of every status arrive as responses, failures
// included; send() throws only when no HTTP response arrived at all.
class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;

    virtual QCoro::Task<HTTPResponse> send(HTTPRequest request) = 0;

protected:
    HTTPTransport() = default;
    HTTPTransport(const HTTPTransport&) = default;
    HTTPTransport& operator=(const HTTPTransport&) = default;
};

} // namespace tt

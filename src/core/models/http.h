#pragma once

#include "core/base/enum_traits.h"
#include "core/url/url.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

namespace tt {

// The request methods this system sends; the raw value is the method text on
// the wire. Any other text, lower-case forms included, names no method.
enum class HTTPMethod { get, post, patch };
template <>
struct EnumTraits<HTTPMethod> {
    static constexpr std::array<EnumCase<HTTPMethod>, 3> cases{
        {{HTTPMethod::get, "GET"}, {HTTPMethod::post, "POST"}, {HTTPMethod::patch, "PATCH"}}};
};

// Header fields, one value per name.
using HTTPHeaders = QMap<QString, QString>;

struct HTTPRequest {
    HTTPMethod method = HTTPMethod::get;
    Url url;
    HTTPHeaders headers;
    std::optional<QByteArray> body; // absent when the request carries none

    bool operator==(const HTTPRequest&) const = default;
};

struct HTTPResponse {
    int statusCode = 0;
    HTTPHeaders headers; // names lower-cased by the transport
    QByteArray body;     // possibly empty

    bool operator==(const HTTPResponse&) const = default;
};

} // namespace tt

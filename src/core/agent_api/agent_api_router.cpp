/*
 * Decides which HTTP answer an agent's request gets, and runs the record-creating handler when one
 * is needed. A request first passes a chain of checks that ends either in a finished response or
 * in a draft, and only a draft reaches the handler. Failures of decoding, validation and creation
 * travel as exceptions to one function that turns them into a status and a JSON error body. The
 * router holds no state that changes after construction; its coroutines work on their own copy of
 * it.
 */
#include "core/agent_api/agent_api_router.h"

#include "core/async/handled_failure.h"
#include "core/json/json.h"
#include "core/models/commercial_error.h"
#include "core/models/orlin_error.h"
#include "core/text/text.h"

#include <QJsonObject>

namespace tt {

namespace {

const QString kJsonContentType = QStringLiteral("application/json; charset=utf-8");

AgentAPIHTTPResponse jsonResponse(qint64 status, const QJsonValue& value)
{
    return AgentAPIHTTPResponse{status, {{QStringLiteral("Content-Type"), kJsonContentType}}, json::serialize(value)};
}

// If encoding throws, the failure is logged and the body becomes {}, while the caller's status
// stays. For a created record the client thus still gets 201, since the record exists by then.
template <typename T>
AgentAPIHTTPResponse jsonResponse(qint64 status, const T& value)
{
    QJsonValue encoded;
    try {
        encoded = json::encode(value, json::Context{json::DateStyle::WholeSecond});
    } catch (...) {
        logHandledFailure(servicesLog(), "encode an agent API answer");
        encoded = QJsonObject();
    }
    // The argument is a QJsonValue, so the non-template overload wins here; otherwise this call
    // would recurse.
    return jsonResponse(status, encoded);
}

AgentAPIHTTPResponse errorResponse(qint64 status, const QString& code, const QString& message)
{
    QJsonObject error;
    error.insert(QStringLiteral("code"), code);
    error.insert(QStringLiteral("message"), message);
    QJsonObject envelope;
    envelope.insert(QStringLiteral("error"), error);
    // The explicit QJsonValue picks the plain overload; a bare QJsonObject would match the
    // template instead.
    return jsonResponse(status, QJsonValue(envelope));
}

AgentAPIHTTPResponse errorResponse(qint64 status, const char* code, const char* message)
{
    return errorResponse(status, QString::fromUtf8(code), QString::fromUtf8(message));
}

} // namespace

// A null error skips the rethrow and gets the generic text without a log entry; an unrecognised
// one is logged first.
QString agentAPIDefaultSafeMessage(std::exception_ptr error)
{
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const OrlinError& known) {
        return known.errorDescription();
    } catch (const CommercialError& known) {
        return known.errorDescription();
    } catch (...) {
        logHandledFailure(servicesLog(), "answer an agent's request");
    }
    return QString::fromUtf8(agent_api_text::kGenericFailure);
}

bool constantTimeEquals(QByteArrayView presented, QByteArrayView expected)
{
    // Every presented byte is compared with something, so the loop length
    // depends on the presented value only; a differing length is folded into
    // the same accumulator instead of returning early.
    unsigned difference = presented.size() == expected.size() ? 0u : 1u;
    const qsizetype expectedSize = expected.size();
    for (qsizetype i = 0; i < presented.size(); ++i) {
        // The index wraps around the expected value: with 10 bytes presented and 8 expected, bytes
        // 8 and 9 meet expected bytes 0 and 1. The result is false anyway, as the differing size
        // has already set the accumulator to 1. The zero case avoids a modulo by zero.
        const auto want = expectedSize > 0 ? static_cast<unsigned char>(expected[i % expectedSize]) : 0u;
        difference |= static_cast<unsigned char>(presented[i]) ^ want;
    }
    return difference == 0;
}

AgentAPIRouter::AgentAPIRouter(QString bearerToken, AgentAPICreateRecord createRecord, AgentAPISafeMessage safeMessage)
    : bearerToken_(std::move(bearerToken)), createRecord_(std::move(createRecord)), safeMessage_(std::move(safeMessage))
{
    // An explicitly passed empty function replaces the default argument, as the server's own
    // default does. Calling it later would throw, so it is filled in here.
    if (!safeMessage_) {
        safeMessage_ = agentAPIDefaultSafeMessage;
    }
}

QCoro::Task<AgentAPIHTTPResponse> AgentAPIRouter::response(AgentAPIHTTPRequest request) const
{
    return route(*this, std::move(request));
}

bool AgentAPIRouter::authorized(const AgentAPIHTTPRequest& request) const
{
    // The lookup is by lower-case name, so header names must already be lower-case when the
    // request arrives.
    const auto header = request.headers.constFind(QStringLiteral("authorization"));
    if (header == request.headers.cend()) {
        return false;
    }
    // The whole header value must match, scheme included: for the token "abc" only "Bearer abc"
    // passes, not "bearer abc".
    const QByteArray expected = QByteArrayLiteral("Bearer ") + bearerToken_.toUtf8();
    return constantTimeEquals(header.value().toUtf8(), expected);
}

// Static with by-value parameters, so the coroutine frame owns router and request; a member
// coroutine would keep only a pointer to the router.
QCoro::Task<AgentAPIHTTPResponse> AgentAPIRouter::route(AgentAPIRouter router, AgentAPIHTTPRequest request)
{
    Answer decided = router.answer(request);
    if (auto* response = std::get_if<AgentAPIHTTPResponse>(&decided)) {
        co_return std::move(*response);
    }
    co_return co_await createRecord(std::move(router), std::get<CaptureDraft>(std::move(decided)));
}

QCoro::Task<AgentAPIHTTPResponse> AgentAPIRouter::create(CaptureDraft draft) const
{
    return createRecord(*this, std::move(draft));
}

const AgentAPIHTTPResponse& AgentAPIRouter::healthResponse()
{
    // Built once, on first use; initialisation of a local static is thread-safe, which matters as
    // answer() may run on several threads.
    static const AgentAPIHTTPResponse health = [] {
        QJsonObject body;
        body.insert(QStringLiteral("status"), QStringLiteral("ok"));
        body.insert(QStringLiteral("version"), QStringLiteral("v1"));
        return AgentAPIHTTPResponse{200, {{QStringLiteral("Content-Type"), kJsonContentType}}, json::serialize(QJsonValue(body))};
    }();
    return health;
}

AgentAPIRouter::Answer AgentAPIRouter::answer(const AgentAPIHTTPRequest& request) const
{
    using namespace agent_api_text;

    if (request.method == kHealthMethod && request.path == kHealthPath) {
        return healthResponse();
    }

    // Checked before the route, so a caller without the token gets 401 for known and unknown paths
    // alike.
    if (!authorized(request)) {
        return errorResponse(401, "unauthorized", kUnauthorized);
    }

    CaptureType type;
    if (request.method == QLatin1String("POST") && request.path == QLatin1String("/v1/tasks")) {
        type = CaptureType::task;
    } else if (request.method == QLatin1String("POST") && request.path == QLatin1String("/v1/bookmarks")) {
        type = CaptureType::bookmark;
    } else {
        // A known path with another method also ends here: GET /v1/tasks gives 404.
        return errorResponse(404, "not_found", kNotFound);
    }

    // A missing header reads as an empty string and gives 415. Matching the prefix lets parameters
    // through, as in "application/json; charset=utf-8".
    const QString contentType = text::lowercased(request.headers.value(QStringLiteral("content-type")));
    if (!contentType.startsWith(QLatin1String("application/json"))) {
        return errorResponse(415, "unsupported_media_type", kUnsupportedMediaType);
    }

    try {
        const auto body = decodeCreateRecordRequest(request.body);
        CaptureDraft draft = body.draft(type);
        // Tested after the body, so a bad body gets its own error even while no handler is set.
        // The throw is caught just below and becomes the 503 answer.
        if (!createRecord_) {
            throw AgentAPIHandlerError(503, QStringLiteral("not_ready"), QStringLiteral("TackTrove is not ready."));
        }
        return draft;
    } catch (...) {
        return failureResponse(std::current_exception());
    }
}

QCoro::Task<AgentAPIHTTPResponse> AgentAPIRouter::createRecord(AgentAPIRouter router, CaptureDraft draft)
{
    // One place decides every failure of decoding, validation and creation,
    // in the same order whichever step threw.
    std::exception_ptr failure;
    try {
        const AgentAPIRecordResponse created = co_await router.createRecord_(std::move(draft));
        co_return jsonResponse(201, created);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return router.failureResponse(failure);
}

AgentAPIHTTPResponse AgentAPIRouter::failureResponse(std::exception_ptr failure) const
{
    try {
        // Needs a non-null exception; both callers pass the one they have just caught.
        std::rethrow_exception(failure);
    } catch (const AgentAPIValidationError& error) {
        return errorResponse(422, QStringLiteral("validation_error"), error.message());
    } catch (const json::DecodingError&) {
        return errorResponse(400, "invalid_json", agent_api_text::kInvalidJson);
    } catch (const AgentAPIHandlerError& error) {
        return errorResponse(error.statusCode(), error.code(), error.message());
    } catch (...) {
        // Only this branch uses the safe-message function; the handler errors above send their own
        // code and message to the client unchanged.
        return errorResponse(500, QStringLiteral("creation_failed"), safeMessage_(failure));
    }
}

} // namespace tt

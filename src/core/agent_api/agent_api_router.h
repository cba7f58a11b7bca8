#pragma once

#include "core/agent_api/agent_api_messages.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <variant>

namespace tt {

// Creates the record for a valid request and describes it. Called on the
// thread that routes (the main thread); throws AgentAPIHandlerError to choose
// the error response, anything else becomes 500 "creation_failed".
using AgentAPICreateRecord = std::function<QCoro::Task<AgentAPIRecordResponse>(CaptureDraft)>;

// Turns an error that a handler threw into text that may be shown to an agent.
using AgentAPISafeMessage = std::function<QString(std::exception_ptr)>;

// The fixed text of the application's own errors (OrlinError,
// CommercialError); the generic "could not complete" text for everything
// else, so that file paths and other internals in a raw error never reach a
// client.
QString agentAPIDefaultSafeMessage(std::exception_ptr error);

// Compares in time that depends only on the length of `presented`, so that
// the answer time tells nothing about how much of a token was right.
bool constantTimeEquals(QByteArrayView presented, QByteArrayView expected);

// Turns one request into one response: health, bearer token, route, content
// type, body, validation, record creation, in that order. Never fails.
class AgentAPIRouter {
public:
    AgentAPIRouter(QString bearerToken, AgentAPICreateRecord createRecord,
                   AgentAPISafeMessage safeMessage = agentAPIDefaultSafeMessage);

    // Suspends only while the handler runs. The router is copied into the
    // task, so it need not outlive the call.
    QCoro::Task<AgentAPIHTTPResponse> response(AgentAPIHTTPRequest request) const;

    // The same answer in two steps, so that only what needs the handler
    // leaves the thread that read the request: answer() decides every
    // request it can without the handler (health, token, route, content
    // type, body, validation) and otherwise gives the record to create.
    // It reads nothing that changes, so any thread may call it.
    using Answer = std::variant<AgentAPIHTTPResponse, CaptureDraft>;
    Answer answer(const AgentAPIHTTPRequest& request) const;
    // Runs the handler for what answer() gave (on the routing thread). The
    // router is copied into the task.
    QCoro::Task<AgentAPIHTTPResponse> create(CaptureDraft draft) const;

    const QString& bearerToken() const { return bearerToken_; }

    // The health check, answered to anyone before the token is looked at,
    // always with the same response.
    static constexpr QLatin1StringView kHealthMethod{"GET"};
    static constexpr QLatin1StringView kHealthPath{"/v1/health"};
    static const AgentAPIHTTPResponse& healthResponse();

private:
    static QCoro::Task<AgentAPIHTTPResponse> route(AgentAPIRouter router, AgentAPIHTTPRequest request);
    static QCoro::Task<AgentAPIHTTPResponse> createRecord(AgentAPIRouter router, CaptureDraft draft);
    AgentAPIHTTPResponse failureResponse(std::exception_ptr failure) const;
    bool authorized(const AgentAPIHTTPRequest& request) const;

    QString bearerToken_;
    AgentAPICreateRecord createRecord_;
    AgentAPISafeMessage safeMessage_;
};

namespace agent_api_text {
inline constexpr char kUnauthorized[] = "A valid bearer token is required.";
inline constexpr char kNotFound[] = "No API route matches this request.";
inline constexpr char kUnsupportedMediaType[] = "Content-Type must be application/json.";
inline constexpr char kInvalidJson[] = "The request body is not valid for this endpoint.";
inline constexpr char kGenericFailure[] = "TackTrove could not complete that action. Your saved captures were not removed.";
} // namespace agent_api_text

} // namespace tt

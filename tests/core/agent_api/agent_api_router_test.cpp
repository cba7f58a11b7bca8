/*
 * Exercises AgentAPIRouter without a network: requests are built in memory, and a fake handler
 * takes the place of the code that stores records. The router answers the health route first, then
 * checks the token, the route, the content type, the JSON and the field rules, and only then calls
 * the handler; the table tests pin that order by breaking one or more steps at a time. answer()
 * runs the router's coroutine to its end and unpacks the JSON reply, and what the handler throws
 * is checked as the reply the client would get.
 */
#include "core/agent_api/agent_api_router.h"
#include "core/models/commercial_error.h"
#include "core/models/orlin_error.h"
#include "support/run_task.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

using namespace tt;

namespace {

const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
// Built from kToken, so it has to stay below it: globals in one source file are initialised in the
// order of their definition.
const QString kBearer = QStringLiteral("Bearer ") + kToken;
const QString kJson = QStringLiteral("application/json");

// Records every draft it is handed and describes it back, or throws what it
// was told to.
struct FakeHandler {
    std::vector<CaptureDraft> drafts;
    // Left empty, the handler succeeds. When set, it is called for each draft and is expected to
    // throw; if it returns, the record is made as usual.
    std::function<void()> fail;

    // The returned function keeps a pointer to this object, so the FakeHandler must outlive the
    // router and must not move. The tests declare it before the router for that reason.
    AgentAPICreateRecord function()
    {
        return [this](CaptureDraft draft) -> QCoro::Task<AgentAPIRecordResponse> {
            // Stored before fail() may throw, so drafts counts how often the handler was called
            // and not how often it succeeded.
            drafts.push_back(draft);
            if (fail) {
                fail();
            }
            AgentAPIRecordResponse record;
            // The id and the creation time are fixed, so that tests can compare the encoded answer
            // with literal text.
            record.id = QUuid(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
            record.type = draft.type;
            record.title = draft.title;
            // The due date and the source of the draft are not copied to the record. A test that
            // wants to see them in an answer has to add them here.
            record.notes = draft.body;
            record.priority = draft.priority;
            record.tags = draft.tags;
            record.labels = draft.labels;
            record.createdAt = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
            co_return record;
        };
    }
};

// Without headers or body this is a request with no token. The method goes through the constructor
// of AgentAPIHTTPRequest, which turns "get" into "GET".
AgentAPIHTTPRequest request(const QString& method, const QString& path, QMap<QString, QString> headers = {},
                            QByteArray body = {})
{
    return AgentAPIHTTPRequest(method, path, headers, std::move(body));
}

// A POST with the right token, so that a case can be about the content type or the body. A null
// contentType leaves the header out; an empty one would add it with an empty value.
AgentAPIHTTPRequest create(const QString& path, QByteArray body, const QString& contentType = QStringLiteral("application/json"))
{
    QMap<QString, QString> headers{{QStringLiteral("authorization"), kBearer}};
    if (!contentType.isNull()) {
        headers.insert(QStringLiteral("content-type"), contentType);
    }
    return request(QStringLiteral("POST"), path, headers, std::move(body));
}

struct Answer {
    qint64 status = 0;
    QString code;
    QString message;
    QJsonObject body;
    QMap<QString, QString> headers;
};

Answer answer(const AgentAPIRouter& router, AgentAPIHTTPRequest r)
{
    // Runs the coroutine until it has a response, so the tests can stay plain functions.
    const AgentAPIHTTPResponse response = tt::test::runTask(router.response(std::move(r)));
    Answer a;
    a.status = response.statusCode;
    a.headers = response.headers;
    a.body = QJsonDocument::fromJson(response.body).object();
    // A body without an "error" object leaves code and message empty, which is how the tables
    // describe a success.
    const QJsonObject error = a.body.value(QStringLiteral("error")).toObject();
    a.code = error.value(QStringLiteral("code")).toString();
    a.message = error.value(QStringLiteral("message")).toString();
    return a;
}

} // namespace

TEST(AgentAPIRouter, FixedOrderOfChecks)
{
    FakeHandler handler;
    const AgentAPIRouter router(kToken, handler.function());
    const QByteArray valid = R"({"title":"Do it"})";
    // Enough to get past the token check but without a content type, so a 404 with these headers
    // shows that the route is checked before the content type.
    const QMap<QString, QString> auth{{QStringLiteral("authorization"), kBearer}};

    struct Case {
        const char* name;
        AgentAPIHTTPRequest request;
        qint64 status;
        const char* code; // "" for success bodies
    };
    // The authorization value must match as a whole: another case of the scheme word, a second
    // space, 63 of the 64 characters or one character too many all give 401. The content type is
    // looser: only its beginning is compared, ignoring case, so "application/jsonx" passes while
    // "text/json" does not. Only the exact health path is open without a token; with a trailing
    // slash it is treated like any unknown path.
    const std::vector<Case> cases = {
        {"health without token", request("GET", "/v1/health"), 200, ""},
        {"health with a wrong token", request("GET", "/v1/health", {{"authorization", "Bearer nope"}}), 200, ""},
        {"health in lower-case method", request("get", "/v1/health"), 200, ""},
        {"health with trailing slash, no token", request("GET", "/v1/health/"), 401, "unauthorized"},
        {"health with trailing slash, token", request("GET", "/v1/health/", auth), 404, "not_found"},
        {"POST health with token", request("POST", "/v1/health", auth), 404, "not_found"},
        {"GET tasks with token", request("GET", "/v1/tasks", auth), 404, "not_found"},
        {"unknown path without token", request("GET", "/nowhere"), 401, "unauthorized"},
        {"path in other case", create("/v1/Tasks", valid), 404, "not_found"},
        {"scheme word in lower case", request("POST", "/v1/tasks", {{"authorization", "bearer " + kToken}, {"content-type", kJson}}, valid), 401, "unauthorized"},
        {"two spaces", request("POST", "/v1/tasks", {{"authorization", "Bearer  " + kToken}, {"content-type", kJson}}, valid), 401, "unauthorized"},
        {"part of the token", request("POST", "/v1/tasks", {{"authorization", "Bearer " + kToken.left(63)}, {"content-type", kJson}}, valid), 401, "unauthorized"},
        {"token and more", request("POST", "/v1/tasks", {{"authorization", kBearer + "0"}, {"content-type", kJson}}, valid), 401, "unauthorized"},
        {"token alone", request("POST", "/v1/tasks", {{"authorization", kToken}, {"content-type", kJson}}, valid), 401, "unauthorized"},
        {"no content type, valid body", create("/v1/tasks", valid, QString()), 415, "unsupported_media_type"},
        {"text/plain", create("/v1/tasks", valid, "text/plain"), 415, "unsupported_media_type"},
        {"wrong type before broken body", create("/v1/tasks", "{", "text/json"), 415, "unsupported_media_type"},
        {"json with charset", create("/v1/tasks", valid, "application/json; charset=utf-8"), 201, ""},
        {"json in capitals", create("/v1/bookmarks", valid, "APPLICATION/JSON"), 201, ""},
        {"json with anything after", create("/v1/tasks", valid, "application/jsonx"), 201, ""},
        {"empty object", create("/v1/tasks", "{}"), 400, "invalid_json"},
        {"not JSON", create("/v1/tasks", "title=x"), 400, "invalid_json"},
        {"title of wrong type", create("/v1/tasks", R"({"title":1})"), 400, "invalid_json"},
        {"blank title", create("/v1/tasks", R"({"title":"  "})"), 422, "validation_error"},
        {"bookmark with priority", create("/v1/bookmarks", R"({"title":"b","priority":"low"})"), 422, "validation_error"},
        {"raw tab inside a string", create("/v1/tasks", "{\"title\":\"a\tb\"}"), 400, "invalid_json"},
        {"lone surrogate", create("/v1/tasks", R"({"title":"\ud800 x"})"), 400, "invalid_json"},
        {"escaped tab inside a string", create("/v1/tasks", R"({"title":"a\tb"})"), 201, ""},
    };
    for (const auto& c : cases) {
        // The router is shared by all cases, so a case must not depend on what earlier ones did.
        // answer() takes the request by value and leaves the table unchanged.
        const Answer a = answer(router, c.request);
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_EQ(a.code, QString::fromUtf8(c.code)) << c.name;
        // Compares the whole map, so the router must set this one header and no other, for
        // successes and errors alike.
        EXPECT_EQ(a.headers, (QMap<QString, QString>{{QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8")}}))
            << c.name;
    }
    // Only the 201 cases reached the handler.
    EXPECT_EQ(handler.drafts.size(), 4u);
}

TEST(AgentAPIRouter, ErrorBodiesCarryTheFixedTexts)
{
    FakeHandler handler;
    const AgentAPIRouter router(kToken, handler.function());
    struct Case {
        AgentAPIHTTPRequest request;
        const char* message;
    };
    // One case for each step that can refuse a request: token, route, content type, JSON and field
    // rules. The third has an empty object that would also fail to decode, but the content type is
    // reported first.
    const std::vector<Case> cases = {
        {request("POST", "/v1/tasks"), agent_api_text::kUnauthorized},
        {request("PUT", "/v1/tasks", {{"authorization", kBearer}}), agent_api_text::kNotFound},
        {create("/v1/tasks", "{}", "text/plain"), agent_api_text::kUnsupportedMediaType},
        {create("/v1/tasks", "[]"), agent_api_text::kInvalidJson},
        {create("/v1/tasks", R"({"title":"t","labels":["Home"]})"), agent_api_text::kLabelsInvalid},
    };
    for (const auto& c : cases) {
        const Answer a = answer(router, c.request);
        EXPECT_EQ(a.message, QString::fromUtf8(c.message));
        // An error body has "error" as its only top-level key, so clients can tell it from a
        // record.
        EXPECT_EQ(a.body.keys(), QStringList{QStringLiteral("error")});
    }
    EXPECT_TRUE(handler.drafts.empty());
}

TEST(AgentAPIRouter, HealthBody)
{
    // The handler is an empty function, which works because the health route is answered without
    // calling it.
    const AgentAPIRouter router(kToken, {});
    const AgentAPIHTTPResponse response = tt::test::runTask(router.response(request("GET", "/v1/health")));
    // Compares the exact bytes, so the order of the keys and the absence of spaces count here too.
    EXPECT_EQ(response.body, QByteArray(R"({"status":"ok","version":"v1"})"));
}

TEST(AgentAPIRouter, CreatesOnceAndAnswersTheRecord)
{
    FakeHandler handler;
    const AgentAPIRouter router(kToken, handler.function());
    const Answer a = answer(router, create("/v1/tasks", R"({"title":" Write report ","tags":["x"],"labels":["personal"]})"));
    // Must be an ASSERT, since the next lines index the vector.
    ASSERT_EQ(handler.drafts.size(), 1u);
    EXPECT_EQ(handler.drafts[0].type, CaptureType::task);
    // The handler receives the draft after validation, so the title is already trimmed at this
    // point.
    EXPECT_EQ(handler.drafts[0].title, QStringLiteral("Write report"));
    EXPECT_EQ(a.status, 201);
    EXPECT_EQ(a.body.value(QStringLiteral("type")).toString(), QStringLiteral("task"));
    // The request names no priority. The medium comes from the draft's default for tasks and
    // travels through the handler into the answer.
    EXPECT_EQ(a.body.value(QStringLiteral("priority")).toString(), QStringLiteral("medium"));
    EXPECT_EQ(a.body.value(QStringLiteral("id")).toString(), QStringLiteral("11111111-2222-3333-4444-555555555555"));
    EXPECT_EQ(a.body.value(QStringLiteral("created_at")).toString(), QStringLiteral("2026-03-01T09:30:00Z"));
    EXPECT_EQ(a.body.value(QStringLiteral("labels")).toArray().at(0).toString(), QStringLiteral("Personal"));

    const Answer b = answer(router, create("/v1/bookmarks", R"({"title":"Link"})"));
    EXPECT_EQ(b.status, 201);
    // The path alone decides the type: the body has no field for it. The same router handles both
    // requests, so the newest draft is the one to look at.
    EXPECT_EQ(handler.drafts.back().type, CaptureType::bookmark);
    // Fields without a value are left out of the JSON and not written as null, while the empty
    // lists below stay.
    EXPECT_FALSE(b.body.contains(QStringLiteral("priority")));
    EXPECT_FALSE(b.body.contains(QStringLiteral("due_date")));
    EXPECT_FALSE(b.body.contains(QStringLiteral("source_url")));
    EXPECT_TRUE(b.body.contains(QStringLiteral("tags")));
    EXPECT_TRUE(b.body.contains(QStringLiteral("labels")));
}

TEST(AgentAPIRouter, HandlerFailures)
{
    struct Case {
        const char* name;
        std::function<void()> fail;
        qint64 status;
        QString code;
        QString message;
    };
    const QString generic = QString::fromUtf8(agent_api_text::kGenericFailure);
    // A handler error goes out with its own status, code and message. Decoding and validation
    // errors answer as 400 and 422 even when the handler throws them. Everything else becomes 500
    // with creation_failed, and only the application's own error types keep their text: the what()
    // of a runtime_error can hold a file path, as in this case, so a generic message replaces it.
    const std::vector<Case> cases = {
        {"handler error passes through", [] { throw AgentAPIHandlerError(503, QStringLiteral("not_ready"), QStringLiteral("TackTrove is not ready.")); },
         503, QStringLiteral("not_ready"), QStringLiteral("TackTrove is not ready.")},
        {"raw error text is not echoed",
         [] { throw std::runtime_error("open /home/me/.local/share/OrlinCommercial/account-store.json: Permission denied"); },
         500, QStringLiteral("creation_failed"), generic},
        {"application error keeps its fixed text", [] { throw OrlinError::invalidTitle(); }, 500, QStringLiteral("creation_failed"),
         QStringLiteral("Add a title before saving.")},
        {"account error keeps its fixed text", [] { throw CommercialError::invalidRecord(); }, 500, QStringLiteral("creation_failed"),
         QStringLiteral("The record is incomplete or too large to save.")},
        {"decoding error from the handler", [] { throw json::DecodingError(QStringLiteral("x"), QStringLiteral("y")); }, 400,
         QStringLiteral("invalid_json"), QString::fromUtf8(agent_api_text::kInvalidJson)},
        {"validation error from the handler", [] { throw AgentAPIValidationError(QStringLiteral("nope")); }, 422,
         QStringLiteral("validation_error"), QStringLiteral("nope")},
    };
    for (const auto& c : cases) {
        FakeHandler handler;
        // Set before the router is used. A new handler and router for each case keep one failure
        // from leaking into the next.
        handler.fail = c.fail;
        const AgentAPIRouter router(kToken, handler.function());
        // The request is valid, so the status must come from what the handler throws and not from
        // an earlier check.
        const Answer a = answer(router, create("/v1/tasks", R"({"title":"t"})"));
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_EQ(a.code, c.code) << c.name;
        EXPECT_EQ(a.message, c.message) << c.name;
    }
}

TEST(AgentAPIRouter, SafeMessageIsInjectable)
{
    FakeHandler handler;
    handler.fail = [] { throw std::runtime_error("internal"); };
    // The third argument replaces the function that turns an exception into text for the client.
    // This one ignores the exception, so the answer must be its fixed text and not the generic
    // one.
    const AgentAPIRouter router(kToken, handler.function(), [](std::exception_ptr) { return QStringLiteral("Safe."); });
    EXPECT_EQ(answer(router, create("/v1/tasks", R"({"title":"t"})")).message, QStringLiteral("Safe."));
}

TEST(AgentAPIRouter, ConstantTimeEquality)
{
    struct Case {
        const char* presented;
        const char* expected;
        bool equal;
    };
    // Covers differences in length both ways, a difference in the last character only, and an
    // empty side. The doubled text would pass a comparison that wraps around the expected value
    // without also comparing lengths.
    const std::vector<Case> cases = {
        {"Bearer abc", "Bearer abc", true},  {"", "", true},
        {"Bearer ab", "Bearer abc", false},  {"Bearer abcd", "Bearer abc", false},
        {"Bearer abd", "Bearer abc", false}, {"", "Bearer abc", false},
        {"Bearer abc", "", false},           {"Bearer abcBearer abc", "Bearer abc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(constantTimeEquals(QByteArrayView(c.presented), QByteArrayView(c.expected)), c.equal)
            << c.presented << " / " << c.expected;
    }
}

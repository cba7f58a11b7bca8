/*
 * Drives a SupabaseRecordClient against a fake HTTP and realtime backend and checks both what it
 * sends and what it makes of the answers. The fixture signs in first, so later requests carry a
 * session token; tests then register handlers for a path and run apply, pull or changeHints on the
 * event loop. Payload building, row decoding and error mapping are also called directly as static
 * functions, without a backend. The pull tests rely on the fake ignoring the query, so the client
 * itself has to drop rows at or before the cursor. The feed tests start a reading coroutine, break
 * or stop the connection under it and count the hints. Log checks share one global list, filled by
 * a message handler that has to be taken out again.
 */
#include "cloud/supabase_record_client.h"
#include "cloud_fakes.h"
#include "support/fake_backend.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace tt {
namespace {

using test::FakeBackend;
using test::FakeHttpRequest;
using test::FakeHttpResponse;
using test::runTask;

const QUuid kOwner(QStringLiteral("{11111111-1111-4111-8111-111111111111}"));
// Upper case matches what uuidText returns, so ids can be compared as text; rows and query strings
// carry them in lower case. kIdA sorts before kIdB, which the tie-break tests depend on.
const QString kIdA = QStringLiteral("0AAAAAAA-0000-4000-8000-000000000000");
const QString kIdB = QStringLiteral("0BBBBBBB-0000-4000-8000-000000000000");

// The text must be a date the parser accepts, because the optional result is dereferenced without
// a check.
QDateTime at(const char* text)
{
    return *dates::parseWithFraction(QString::fromLatin1(text));
}

// Builds a row that decodes without error, so a test can change one key and know that this key
// caused the result. Only the id and updated_at vary, the two values a cursor is made of. Optional
// columns such as deleted_at are left out, which decoding accepts.
QJsonObject row(const QString& id, const QString& updatedAt)
{
    return {{QStringLiteral("id"), id.toLower()},
            {QStringLiteral("owner_id"), uuidTextLower(kOwner)},
            {QStringLiteral("record_type"), QStringLiteral("task")},
            {QStringLiteral("title"), QStringLiteral("Write report")},
            {QStringLiteral("body"), QStringLiteral("notes")},
            {QStringLiteral("source"), QJsonObject{{QStringLiteral("applicationName"), QStringLiteral("Web")}, {QStringLiteral("sourceURL"), QJsonValue::Null}}},
            {QStringLiteral("due_date"), QJsonValue::Null},
            {QStringLiteral("priority"), QStringLiteral("high")},
            {QStringLiteral("tags"), QJsonArray{QStringLiteral("a")}},
            {QStringLiteral("labels"), QJsonArray{QStringLiteral("Work")}},
            {QStringLiteral("progress"), QStringLiteral("Working")},
            {QStringLiteral("is_done"), false},
            {QStringLiteral("ai_assisted"), true},
            {QStringLiteral("client_created_at"), QStringLiteral("2026-01-01T10:00:00.5+00:00")},
            {QStringLiteral("created_at"), QStringLiteral("2026-01-01T10:00:01.123456+00:00")},
            {QStringLiteral("updated_at"), updatedAt},
            {QStringLiteral("version"), 7}};
}

// The order of the members matters: the client's initializer reads the backend's URL, the storage
// and the clock, and the transport takes the client. Destruction runs the other way, so the
// backend outlives the client and transport that talk to it.
struct Fixture {
    FakeBackend backend;
    std::shared_ptr<test::InMemorySessionStorage> storage = std::make_shared<test::InMemorySessionStorage>();
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    std::shared_ptr<BackendClient> client =
        std::make_shared<BackendClient>(*Url::parse(backend.projectURL()), QStringLiteral("publishable"), storage, clock);
    SupabaseRecordClient transport{client};

    // The token handler has to be registered before the sign-in that calls it. After this the
    // client holds the session whose token, access-1, the tests look for in requests and in
    // channel joins.
    Fixture()
    {
        backend.on("POST", QStringLiteral("/auth/v1/token"), [](const FakeHttpRequest&) {
            return FakeHttpResponse::json(200, FakeBackend::sessionJson(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 3600,
                                                                        FakeBackend::userJson(uuidText(kOwner), QStringLiteral("a@b.c"))));
        });
        runTask(client->signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("secret-password")));
    }

    // The rows are copied into the handler and returned whatever the query asks, so a filter in
    // the URL has no effect on the answer. Calling this again replaces the earlier rows.
    void answerRows(QJsonArray rows)
    {
        backend.on("GET", QStringLiteral("/rest/v1/orlin_records"), [rows](const FakeHttpRequest&) { return FakeHttpResponse::json(200, rows); });
    }
};

// Fills every field a task can use and passes the result through CloudRecord::make, for bookmarks
// too. A test that needs a state which make might alter has to set it on the returned record.
CloudRecord sampleRecord(CaptureType type)
{
    CloudRecord fields;
    fields.id = QUuid(kIdA);
    fields.ownerID = kOwner;
    fields.type = type;
    fields.title = QStringLiteral("Title");
    fields.body = QString();
    fields.source = SourceContext{QStringLiteral("Safari"), QStringLiteral("com.apple.Safari"), 42, Url::parse(QStringLiteral("https://example.com/a"))};
    fields.dueDate = at("2026-02-03T04:05:06.789Z");
    fields.priority = TaskPriority::medium;
    fields.tags = {QStringLiteral("x")};
    fields.labels = std::vector<RecordLabel>{RecordLabel::personal, RecordLabel::work};
    fields.progress = TaskProgress::working;
    fields.createdAt = at("2026-01-01T00:00:00Z");
    fields.updatedAt = at("2026-01-02T00:00:00Z");
    return CloudRecord::make(fields);
}

// The whole object is compared, so a key too many fails the test as surely as a missing or changed
// one.
TEST(SupabaseRecordClient, TaskPayloadOnTheWire)
{
    CloudRecord record = sampleRecord(CaptureType::task);
    // The field is set, though to a null string, and its key must then appear in the payload. The
    // bookmark test shows the other side: when the field was not set, the key is left out.
    record.notionPageID = QString();
    const QJsonObject payload = SupabaseRecordClient::recordPayload(record);
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "record_type": "task", "title": "Title", "body": "",
        "source": {"applicationName": "Web", "bundleIdentifier": "com.apple.Safari", "processIdentifier": 42, "sourceURL": "https://example.com/a"},
        "due_date": "2026-02-03T04:05:06.789", "priority": "medium", "tags": ["x"], "labels": ["Personal", "Work"],
        "progress": "Working", "is_done": false, "ai_assisted": false, "client_created_at": "2026-01-01T00:00:00.000",
        "notion_page_id": ""})").object();
    EXPECT_EQ(payload, expected) << QJsonDocument(payload).toJson().toStdString();
}

// A bookmark has no task state of its own, yet the payload still fills progress, is_done,
// ai_assisted and labels with neutral values. Optional keys are dropped instead, among them
// due_date and priority, which sampleRecord did set.
TEST(SupabaseRecordClient, BookmarkPayloadAlwaysSaysNotStarted)
{
    CloudRecord record = sampleRecord(CaptureType::bookmark);
    record.progress = TaskProgress::working; // as a stored record might hold it
    // Clearing the optional fields after make shows that recordPayload supplies the defaults:
    // false for the two flags and an empty array, not null, for the labels.
    record.done.reset();
    record.aiAssisted.reset();
    record.labels.reset();
    const QJsonObject payload = SupabaseRecordClient::recordPayload(record);
    EXPECT_EQ(payload.value(QStringLiteral("record_type")).toString(), QStringLiteral("bookmark"));
    EXPECT_EQ(payload.value(QStringLiteral("progress")).toString(), QStringLiteral("Not Started"));
    EXPECT_EQ(payload.value(QStringLiteral("is_done")), QJsonValue(false));
    EXPECT_EQ(payload.value(QStringLiteral("ai_assisted")), QJsonValue(false));
    EXPECT_EQ(payload.value(QStringLiteral("labels")), QJsonValue(QJsonArray{}));
    for (const char* absent : {"due_date", "priority", "completed_at", "notion_page_id", "notion_page_url"}) {
        EXPECT_FALSE(payload.contains(QLatin1String(absent))) << absent;
    }
}

// The parameters are matched by name on the server, so a mutation without a base version or record
// sends them as explicit nulls instead of leaving the keys out.
TEST(SupabaseRecordClient, MutationParametersKeepAllFiveKeys)
{
    PendingMutation mutation;
    mutation.id = QUuid(kIdB);
    mutation.recordID = QUuid(kIdA);
    mutation.operation = RecordMutationOperation::delete_;
    const QJsonObject parameters = SupabaseRecordClient::mutationParameters(mutation);
    EXPECT_EQ(parameters, QJsonDocument::fromJson(R"({"p_mutation_id": "0BBBBBBB-0000-4000-8000-000000000000",
        "p_record_id": "0AAAAAAA-0000-4000-8000-000000000000", "p_operation": "delete",
        "p_base_version": null, "p_record": null})").object());
    // The same mutation with both optional parts filled in: the version travels as a JSON number,
    // and the nested record is exactly what recordPayload builds alone.
    mutation.baseVersion = 9;
    mutation.record = sampleRecord(CaptureType::task);
    mutation.operation = RecordMutationOperation::update;
    const QJsonObject withRecord = SupabaseRecordClient::mutationParameters(mutation);
    EXPECT_EQ(withRecord.value(QStringLiteral("p_base_version")), QJsonValue(9));
    EXPECT_EQ(withRecord.value(QStringLiteral("p_record")).toObject(), SupabaseRecordClient::recordPayload(*mutation.record));
}

// Follows one mutation through the remote procedure and back, first with a full conflict answer
// and then with an outcome the client does not know.
TEST(SupabaseRecordClient, ApplySendsTheMutationAndReadsTheAnswer)
{
    Fixture f;
    QJsonObject answer{{QStringLiteral("outcome"), QStringLiteral("conflict")},
                       {QStringLiteral("record"), row(kIdA, QStringLiteral("2026-01-05T00:00:00.250+00:00"))},
                       {QStringLiteral("safe_error_code"), QStringLiteral("stale_version")}};
    // The answer is captured by reference, so assigning to it further down changes what the next
    // call receives. The expectations inside run when a request arrives.
    f.backend.on("POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"), [&answer](const FakeHttpRequest& request) {
        EXPECT_EQ(request.bearer(), QStringLiteral("access-1"));
        EXPECT_EQ(request.json().value(QStringLiteral("p_operation")).toString(), QStringLiteral("create"));
        return FakeHttpResponse::json(200, answer);
    });
    // The operation is not set here; the handler's check for "create" therefore also pins the
    // default of PendingMutation.
    PendingMutation mutation;
    mutation.id = QUuid(kIdB);
    mutation.recordID = QUuid(kIdA);
    mutation.record = sampleRecord(CaptureType::task);
    const MutationResult result = runTask(f.transport.apply(mutation));
    EXPECT_EQ(result.outcome, MutationOutcome::conflict);
    ASSERT_TRUE(result.record);
    // The row carries its id in lower case and its time with a +00:00 offset. Both are compared as
    // values, so neither spelling makes a difference.
    EXPECT_EQ(result.record->id, QUuid(kIdA));
    EXPECT_EQ(result.record->updatedAt, at("2026-01-05T00:00:00.250Z"));
    EXPECT_EQ(result.safeErrorCode, QStringLiteral("stale_version"));

    // An outcome outside the known ones counts as rejected, not as accepted or as an error. The
    // null record and the absent error code both come back as empty optionals.
    answer = {{QStringLiteral("outcome"), QStringLiteral("maybe")}, {QStringLiteral("record"), QJsonValue::Null}};
    const MutationResult unknown = runTask(f.transport.apply(mutation));
    EXPECT_EQ(unknown.outcome, MutationOutcome::rejected);
    EXPECT_FALSE(unknown.record);
    EXPECT_FALSE(unknown.safeErrorCode);
}

// Texts outside a known set fall back to a default, so one odd value does not lose the record. A
// missing key, a null or a wrong type in a required column does throw.
TEST(SupabaseRecordClient, RowsBecomeRecordsAndUnknownTextsFallBack)
{
    QJsonObject odd = row(kIdA, QStringLiteral("2026-01-05T00:00:00Z"));
    // Matching is case-sensitive: "Task" is not "task", so the row becomes a bookmark, and
    // "working" is not "Working", so progress falls back to not started. The extra "work" adds no
    // third label, and the labels come back as Personal, Work although the row lists them the
    // other way round.
    odd.insert(QStringLiteral("record_type"), QStringLiteral("Task"));
    odd.insert(QStringLiteral("priority"), QStringLiteral("urgent"));
    odd.insert(QStringLiteral("labels"), QJsonArray{QStringLiteral("Work"), QStringLiteral("work"), QStringLiteral("Personal")});
    odd.insert(QStringLiteral("progress"), QStringLiteral("working"));
    odd.insert(QStringLiteral("deleted_at"), QStringLiteral("2026-01-06T00:00:00Z"));
    const CloudRecord bookmark = SupabaseRecordClient::recordFromRow(odd);
    EXPECT_EQ(bookmark.type, CaptureType::bookmark);
    EXPECT_FALSE(bookmark.priority);
    EXPECT_EQ(bookmark.recordLabels(), (std::vector<RecordLabel>{RecordLabel::personal, RecordLabel::work}));
    EXPECT_EQ(bookmark.progress, TaskProgress::notStarted);
    EXPECT_TRUE(bookmark.deletedAt);

    QJsonObject task = row(kIdA, QStringLiteral("2026-01-05T00:00:00Z"));
    task.insert(QStringLiteral("progress"), QStringLiteral("Waiting"));
    const CloudRecord record = SupabaseRecordClient::recordFromRow(task);
    EXPECT_EQ(record.type, CaptureType::task);
    EXPECT_EQ(record.priority, TaskPriority::high);
    EXPECT_EQ(record.progress, TaskProgress::waiting);
    // The creation time is taken from client_created_at (10:00:00.5), not from the server's
    // created_at (10:00:01.123456).
    EXPECT_EQ(record.createdAt, at("2026-01-01T10:00:00.500Z"));
    EXPECT_EQ(record.version, 7);
    EXPECT_EQ(record.wasAIAssisted(), true);
    EXPECT_FALSE(record.dueDate);

    struct Broken {
        const char* key;
        QJsonValue value;
    };
    // One required column is spoilt at a time. created_at has to be present even though the
    // record's time comes from client_created_at, and a version given as the text "7" is refused,
    // not converted.
    const std::vector<Broken> broken{{"tags", QJsonValue::Null},
                                     {"created_at", QJsonValue::Undefined},
                                     {"version", QStringLiteral("7")},
                                     {"updated_at", QStringLiteral("yesterday")},
                                     {"is_done", QJsonValue::Null}};
    for (const auto& b : broken) {
        SCOPED_TRACE(b.key);
        QJsonObject bad = row(kIdA, QStringLiteral("2026-01-05T00:00:00Z"));
        // An undefined value marks a key that is to be missing altogether, which is a different
        // case from a key holding null.
        if (b.value.isUndefined()) {
            bad.remove(QLatin1String(b.key));
        } else {
            bad.insert(QLatin1String(b.key), b.value);
        }
        EXPECT_THROW(SupabaseRecordClient::recordFromRow(bad), json::DecodingError);
    }
}

// Pulls three times, from an empty cursor, from one with time and id, and from one with a time
// only, then compares the query each one produced.
TEST(SupabaseRecordClient, PullAsksForOnePageInOrder)
{
    Fixture f;
    f.answerRows({row(kIdA, QStringLiteral("2026-01-05T00:00:00Z"))});
    runTask(f.transport.pull(SyncCursor{}));
    SyncCursor cursor{at("2026-01-05T00:00:00.250Z"), QUuid(kIdA), std::nullopt};
    runTask(f.transport.pull(cursor));
    // Without an id there is nothing to break a tie with, so the request has to use gte: asking
    // only for later times would miss rows sharing the cursor's timestamp. Some rows may come
    // twice, but none is skipped.
    cursor.recordID.reset();
    runTask(f.transport.pull(cursor));
    const auto requests = f.backend.requestsTo(QStringLiteral("/rest/v1/orlin_records"));
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].queryValue(QStringLiteral("select")), QStringLiteral("*"));
    // The order has to use the same pair as the cursor, time and then id. Otherwise the last row
    // of a page would not mark the point up to which everything has been seen.
    EXPECT_EQ(requests[0].queryValue(QStringLiteral("order")), QStringLiteral("updated_at.asc.nullslast,id.asc.nullslast"));
    EXPECT_EQ(requests[0].queryValue(QStringLiteral("limit")), QStringLiteral("1000"));
    // An empty cursor starts from the beginning, so no filter is sent.
    EXPECT_FALSE(requests[0].query.hasQueryItem(QStringLiteral("or")));
    EXPECT_EQ(requests[0].bearer(), QStringLiteral("access-1"));
    // The filter reads: a later time, or the same time with a greater id. The cursor holds
    // milliseconds only, so .250 is padded to .250000, and the id is written in lower case.
    EXPECT_EQ(requests[1].queryValue(QStringLiteral("or")),
              QStringLiteral("(updated_at.gt.\"2026-01-05T00:00:00.250000Z\",and(updated_at.eq.\"2026-01-05T00:00:00.250000Z\",id.gt.0aaaaaaa-0000-4000-8000-000000000000))"));
    EXPECT_EQ(requests[2].queryValue(QStringLiteral("updated_at")), QStringLiteral("gte.\"2026-01-05T00:00:00.250000Z\""));
}

// The cursor is the pair of kIdA and .345678. Cut to milliseconds, both rows stand at .345, and
// the later row's smaller id would put it before the cursor, so it would be lost. The text with
// microseconds prevents that, since .345900 is after .345678.
TEST(SupabaseRecordClient, TheCursorKeepsTheServersMicroseconds)
{
    // Two rows changed within one millisecond, the later one with the smaller
    // id: it comes after the cursor and must be pulled, also after the cursor
    // went through the store file (which keeps whole seconds).
    const QString kSmallerID = QStringLiteral("00000001-0000-4000-8000-000000000000");
    const QJsonObject first = row(kIdA, QStringLiteral("2026-01-05T10:00:00.345678+00:00"));
    const QJsonObject later = row(kSmallerID, QStringLiteral("2026-01-05T10:00:00.345900+00:00"));
    Fixture f;
    f.answerRows({first});
    const RecordPage firstPage = runTask(f.transport.pull(SyncCursor{}));
    ASSERT_EQ(firstPage.records.size(), 1u);
    // The precise text is kept in one form: the row's +00:00 becomes Z while all six decimals
    // stay.
    EXPECT_EQ(firstPage.nextCursor.changedAtText, QStringLiteral("2026-01-05T10:00:00.345678Z"));

    // Encodes and decodes the cursor as JSON, so the loop below checks the fresh cursor and the
    // stored one alike.
    const SyncCursor stored = json::decodeBytes<SyncCursor>(json::encodeBytes(firstPage.nextCursor));
    for (const SyncCursor& cursor : {firstPage.nextCursor, stored}) {
        // The fake returns both rows again, and the first one equals the cursor exactly. Only the
        // later row may remain, so the comparison inside the client needs the microseconds as well
        // as the query does.
        f.answerRows({first, later});
        const RecordPage next = runTask(f.transport.pull(cursor));
        ASSERT_EQ(next.records.size(), 1u);
        EXPECT_EQ(uuidText(next.records[0].id), kSmallerID);
        EXPECT_EQ(next.nextCursor.changedAtText, QStringLiteral("2026-01-05T10:00:00.345900Z"));
        EXPECT_TRUE(f.backend.requests.back().queryValue(QStringLiteral("or")).contains(QStringLiteral("\"2026-01-05T10:00:00.345678Z\"")));
    }
    // A cursor whose precise text names another second than its time is not
    // trusted: its time decides, and a row already held may come again.
    SyncCursor inconsistent = firstPage.nextCursor;
    // The text now names the day before the cursor's time. Going by that time, which stops at
    // .345, the rows at .345678 and .345900 both lie after it, and so two records return.
    inconsistent.changedAtText = QStringLiteral("2026-01-04T10:00:00.000001Z");
    f.answerRows({first, later});
    EXPECT_EQ(runTask(f.transport.pull(inconsistent)).records.size(), 2u);
}

// Checks the client's own filter on a fixed answer, then the cursor it hands on. The rows are kIdA
// and kIdB at t1 and kIdA again at t2; a repeated id is not merged within a page.
TEST(SupabaseRecordClient, PullKeepsWhatComesAfterTheCursor)
{
    const QString t1 = QStringLiteral("2026-01-05T00:00:00Z");
    const QString t2 = QStringLiteral("2026-01-06T00:00:00Z");
    const QDateTime full = at("2026-01-01T00:00:00Z");
    struct Case {
        const char* name;
        SyncCursor cursor;
        std::vector<QString> expectedIDs;
    };
    // Time is compared first and the id only on equal times. From (t1, kIdA) the first row is
    // dropped, kIdB stays as the greater id, and kIdA at t2 stays for its later time. One
    // millisecond before t1 the cursor's id no longer counts, so all three rows stay. The last
    // cursor equals the last row, which leaves nothing.
    const std::vector<Case> cases{
        {"no time: everything", {std::nullopt, std::nullopt, full}, {kIdA, kIdB, kIdA}},
        {"equal time, tie-break by id", {at("2026-01-05T00:00:00Z"), QUuid(kIdA), full}, {kIdB, kIdA}},
        {"equal time without id", {at("2026-01-05T00:00:00Z"), std::nullopt, full}, {kIdA, kIdB, kIdA}},
        {"a hair before the time", {at("2026-01-04T23:59:59.999Z"), QUuid(kIdB), full}, {kIdA, kIdB, kIdA}},
        {"all at or before", {at("2026-01-06T00:00:00Z"), QUuid(kIdA), full}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.answerRows({row(kIdA, t1), row(kIdB, t1), row(kIdA, t2)});
        const RecordPage page = runTask(f.transport.pull(c.cursor));
        std::vector<QString> ids;
        for (const auto& record : page.records) {
            ids.push_back(uuidText(record.id));
        }
        EXPECT_EQ(ids, c.expectedIDs);
        // A pull moves the position only; the time of the last full reconciliation is carried over
        // untouched, whether or not records came.
        EXPECT_EQ(page.nextCursor.lastFullReconciliationAt, full);
        // When the filter leaves nothing, the cursor returns unchanged. Otherwise it takes time
        // and id from the last record kept, so that the next pull starts right behind it.
        if (page.records.empty()) {
            EXPECT_EQ(page.nextCursor, c.cursor);
        } else {
            EXPECT_EQ(page.nextCursor.changedAt, page.records.back().updatedAt);
            EXPECT_EQ(page.nextCursor.recordID, page.records.back().id);
        }
    }
}

// Here the server itself sends no rows, unlike the case above in which the client drops them. The
// result must be the same: no records and the cursor as it was.
TEST(SupabaseRecordClient, EmptyPageKeepsTheCursor)
{
    Fixture f;
    f.answerRows({});
    const SyncCursor cursor{at("2026-01-05T00:00:00Z"), QUuid(kIdA), at("2026-01-01T00:00:00Z")};
    EXPECT_EQ(runTask(f.transport.pull(cursor)), (RecordPage{{}, cursor}));
}

// The mapping goes by the kind of error and its status number. Message texts are free to contain
// words or numbers that would point to another case.
TEST(SupabaseRecordClient, FailuresMapByStatusNotByText)
{
    using Kind = BackendError::Kind;
    // Only 401 or a missing session asks for a new sign-in, and 403 means denied. The other
    // entries end as sync unavailable, such as a 500 whose text mentions 401, or an error that has
    // the telling words but was given no kind or status.
    const std::vector<std::pair<BackendError, CommercialError::Case>> cases{
        {BackendError(QStringLiteral("status 401"), Kind::status, 401), CommercialError::Case::authenticationRequired},
        {BackendError(QStringLiteral("Auth session missing."), Kind::sessionMissing), CommercialError::Case::authenticationRequired},
        {BackendError(QStringLiteral("status 403"), Kind::status, 403), CommercialError::Case::authorizationDenied},
        // Server messages may hold any number or word.
        {BackendError(QStringLiteral("status 500: upstream answered 401"), Kind::status, 500), CommercialError::Case::syncUnavailable},
        {BackendError(QStringLiteral("status 400: PGRST301: Jwt Malformed"), Kind::status, 400), CommercialError::Case::syncUnavailable},
        {BackendError(QStringLiteral("status 409: permission 403"), Kind::status, 409), CommercialError::Case::syncUnavailable},
        {BackendError(QStringLiteral("Backend connection failed (network error 4)."), Kind::unreachable), CommercialError::Case::syncUnavailable},
        {BackendError(QStringLiteral("401 jwt 403 permission")), CommercialError::Case::syncUnavailable},
    };
    for (const auto& [error, expected] : cases) {
        SCOPED_TRACE(error.errorDescription().toStdString());
        EXPECT_EQ(SupabaseRecordClient::safeTransportError(std::make_exception_ptr(error)).kind(), expected);
    }
    // An exception that is not a BackendError becomes sync unavailable, even when it is already a
    // CommercialError of another kind.
    EXPECT_EQ(SupabaseRecordClient::safeTransportError(std::make_exception_ptr(CommercialError::credentialStorageFailed(1))).kind(),
              CommercialError::Case::syncUnavailable);
}

// The same rule along the whole path, from an HTTP answer to the exception pull throws. FAIL
// covers the case in which pull returns without throwing.
TEST(SupabaseRecordClient, AServerFailureThatMentions401IsNoSignInProblem)
{
    Fixture f;
    f.backend.on("GET", QStringLiteral("/rest/v1/orlin_records"), [](const FakeHttpRequest&) {
        return FakeHttpResponse::error(500, QStringLiteral("XX000"), QStringLiteral("upstream answered 401 (jwt)"));
    });
    try {
        runTask(f.transport.pull(SyncCursor{}));
        FAIL();
    } catch (const CommercialError& error) {
        EXPECT_EQ(error.kind(), CommercialError::Case::syncUnavailable);
    }
}

// What the backend refuses in the record itself comes back as the record's
// refusal, to stay out of the queue until it changes; what refuses the
// connection, the account or the server stays a failure, sent again later.
TEST(SupabaseRecordClient, ARecordTheBackendRefusesIsRefusedAndEveryOtherFailureIsRetried)
{
    struct Case {
        const char* what;
        FakeHttpResponse response;
        bool refused;
    };
    // Status and code decide together. 23505 with a 409 is a refusal of the record, but the same
    // code with a 500 is a server failure and is sent again. A 409 alone is not enough either, as
    // 40001 shows. The 413 is refused by its status, since its HTML body holds no code to read.
    const std::vector<Case> cases{
        {"a NUL in a text", FakeHttpResponse::error(400, QStringLiteral("22P05"), QStringLiteral("unsupported")), true},
        {"a length beyond a check", FakeHttpResponse::error(400, QStringLiteral("23514"), QStringLiteral("check")), true},
        {"a key taken", FakeHttpResponse::error(409, QStringLiteral("23505"), QStringLiteral("duplicate key")), true},
        {"a row too large to index", FakeHttpResponse::error(400, QStringLiteral("54000"), QStringLiteral("too large")), true},
        {"the procedure's own exception, which may be of the account",
         FakeHttpResponse::error(400, QStringLiteral("P0001"), QStringLiteral("no")), false},
        {"a body too large", FakeHttpResponse{413, "<html>Request Entity Too Large</html>"}, true},
        {"a bad token", FakeHttpResponse::error(400, QStringLiteral("PGRST301"), QStringLiteral("Jwt")), false},
        {"a permission", FakeHttpResponse::error(403, QStringLiteral("42501"), QStringLiteral("denied")), false},
        {"a missing procedure", FakeHttpResponse::error(404, QStringLiteral("PGRST202"), QStringLiteral("none")), false},
        {"a server failure", FakeHttpResponse::error(500, QStringLiteral("23505"), QStringLiteral("odd")), false},
        {"a conflict of no class", FakeHttpResponse::error(409, QStringLiteral("40001"), QStringLiteral("serialize")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.backend.on("POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"), [&c](const FakeHttpRequest&) { return c.response; });
        PendingMutation mutation;
        mutation.id = QUuid(kIdB);
        mutation.recordID = QUuid(kIdA);
        mutation.record = sampleRecord(CaptureType::task);
        // A refusal is a returned result, while a failure that can be retried is thrown. The catch
        // block goes on to the next case, so the result is filled whenever the lines after it are
        // reached.
        std::optional<MutationResult> result;
        try {
            result = runTask(f.transport.apply(mutation));
        } catch (const CommercialError& error) {
            EXPECT_FALSE(c.refused) << "failed as " << error.errorDescription().toStdString();
            continue;
        }
        ASSERT_TRUE(c.refused) << "refused, though sending it again may succeed";
        EXPECT_EQ(result->outcome, MutationOutcome::rejected);
        // The backend's own code and message are not passed on; each refusal carries the same
        // fixed code.
        EXPECT_EQ(result->safeErrorCode, QStringLiteral("invalid_record"));
    }
}

// A Qt message handler is a plain function and cannot carry state, so the captured lines live in
// this global. A test that reads them has to clear it first.
QStringList capturedLog;
// Puts the logging category in front of the message, so tests can check which category a line came
// from as well as its text.
void captureLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    capturedLog << QString::fromUtf8(context.category) + QStringLiteral(" | ") + message;
}

// Sends the same bad answer to a pull and to a mutation and expects three things of each: the
// mapped exception, one log line, and no trace of the server's text in it.
TEST(SupabaseRecordClient, FailuresAreMappedLoggedAndReturnNothing)
{
    struct Case {
        FakeHttpResponse response;
        CommercialError::Case expected;
    };
    // The last two cases succeed by status but cannot be used: one is an object without the
    // expected content, the other is JSON cut off in the middle. Both count as sync unavailable.
    const std::vector<Case> cases{
        {FakeHttpResponse::error(401, QStringLiteral("PGRST301"), QStringLiteral("secret server detail")), CommercialError::Case::authenticationRequired},
        {FakeHttpResponse::error(403, QStringLiteral("42501"), QStringLiteral("secret server detail")), CommercialError::Case::authorizationDenied},
        {FakeHttpResponse::error(500, QStringLiteral("XX000"), QStringLiteral("secret server detail")), CommercialError::Case::syncUnavailable},
        {FakeHttpResponse{200, "{\"not\": \"rows\"}"}, CommercialError::Case::syncUnavailable},
        {FakeHttpResponse{200, "[{\"id\": "}, CommercialError::Case::syncUnavailable},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.backend.on("GET", QStringLiteral("/rest/v1/orlin_records"), [&c](const FakeHttpRequest&) { return c.response; });
        f.backend.on("POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"), [&c](const FakeHttpRequest&) { return c.response; });
        // Cleared and installed after the fixture has signed in, so that only the two calls below
        // are captured. The earlier handler is put back before the expectations run.
        capturedLog.clear();
        const auto previous = qInstallMessageHandler(captureLog);
        // The starting value is none of the expected ones, so a call that throws nothing fails the
        // comparison.
        CommercialError::Case pulled = CommercialError::Case::providerNotSelected;
        CommercialError::Case applied = CommercialError::Case::providerNotSelected;
        try {
            runTask(f.transport.pull(SyncCursor{}));
        } catch (const CommercialError& error) {
            pulled = error.kind();
        }
        try {
            runTask(f.transport.apply(PendingMutation{}));
        } catch (const CommercialError& error) {
            applied = error.kind();
        }
        qInstallMessageHandler(previous);
        EXPECT_EQ(pulled, c.expected);
        EXPECT_EQ(applied, c.expected);
        // Exactly one line for each operation. This is an assertion because the lines below index
        // into the list.
        ASSERT_EQ(capturedLog.size(), 2);
        EXPECT_TRUE(capturedLog[0].startsWith(QStringLiteral("com.orlin.app.cloud-records | Record pull transport failed: "))) << capturedLog[0].toStdString();
        EXPECT_TRUE(capturedLog[1].startsWith(QStringLiteral("com.orlin.app.cloud-records | Record mutation transport failed: ")));
        // The word "secret" stands in the server's messages above, so finding it in the log would
        // mean that server text leaked into it.
        EXPECT_FALSE(capturedLog.join(QString()).contains(QStringLiteral("secret")));
    }
}

// An answer the program cannot read is logged with what in it was refused,
// not only as the sync being unavailable, and without the record's text.
TEST(SupabaseRecordClient, AnUnreadableAnswerIsLoggedWithItsReason)
{
    Fixture f;
    QJsonObject record = row(kIdA, QStringLiteral("2026-01-05T00:00:00+00:00"));
    // Differs from a good row in the missing offset: a time that does not say its zone is refused.
    // The log line has to name this field and the reason, yet not the title "Write report".
    record.insert(QStringLiteral("client_created_at"), QStringLiteral("2026-01-01T10:00:00.000"));
    f.backend.on("POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"), [record](const FakeHttpRequest&) {
        return FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("outcome"), QStringLiteral("accepted")},
                                                       {QStringLiteral("record"), record}});
    });
    capturedLog.clear();
    const auto previous = qInstallMessageHandler(captureLog);
    std::optional<CommercialError::Case> applied;
    try {
        runTask(f.transport.apply(PendingMutation{}));
    } catch (const CommercialError& error) {
        applied = error.kind();
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(applied, CommercialError::Case::syncUnavailable);
    ASSERT_EQ(capturedLog.size(), 1);
    EXPECT_TRUE(capturedLog[0].contains(QStringLiteral("client_created_at"))) << capturedLog[0].toStdString();
    EXPECT_TRUE(capturedLog[0].contains(QStringLiteral("not a date"))) << capturedLog[0].toStdString();
    EXPECT_FALSE(capturedLog[0].contains(QStringLiteral("Write report")));
}

// A page holds up to 1000 rows, the limit sent with the request. A full page may have been cut off
// there, so the caller is told to ask again; 999 rows prove that the end was reached.
TEST(SupabaseRecordClient, AFullPageSaysMoreMayFollow)
{
    for (const int rows : {999, 1000}) {
        Fixture f;
        QJsonArray answer;
        for (int i = 0; i < rows; ++i) {
            // Ids and times rise together and do not repeat: i = 42 gives an id ending in
            // 000000000042 and the time 00:00:00.042. The rows thus arrive in the order a real
            // answer would have.
            const QString id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            answer.append(row(id, QStringLiteral("2026-01-05T00:00:%1.%2Z").arg(i / 1000, 2, 10, QLatin1Char('0')).arg(i % 1000, 3, 10, QLatin1Char('0'))));
        }
        f.answerRows(answer);
        const RecordPage page = runTask(f.transport.pull(SyncCursor{}));
        EXPECT_EQ(page.records.size(), std::size_t(rows));
        EXPECT_EQ(page.mayHaveMore, rows == 1000) << rows;
    }
}

// Names such as the source application recur in many rows. Sharing one buffer among them keeps a
// large page from holding a copy for each record.
TEST(SupabaseRecordClient, APagesRowsShareTheirRepeatedNames)
{
    Fixture f;
    f.answerRows({row(kIdA, QStringLiteral("2026-01-05T00:00:00Z")), row(kIdB, QStringLiteral("2026-01-06T00:00:00Z"))});
    const RecordPage page = runTask(f.transport.pull(SyncCursor{}));
    ASSERT_EQ(page.records.size(), 2u);
    const CloudRecord& first = page.records[0];
    const CloudRecord& second = page.records[1];
    EXPECT_EQ(first.source.applicationName, QStringLiteral("Web"));
    // Compares addresses, not contents: equal pointers mean that both strings use the same buffer.
    // Two strings decoded separately would be equal in text but stored twice.
    EXPECT_EQ(first.source.applicationName.constData(), second.source.applicationName.constData());
    ASSERT_EQ(second.tags, QStringList{QStringLiteral("a")});
    EXPECT_EQ(first.tags.front().constData(), second.tags.front().constData());
}

// Skipping only the bad row would hide it: a cursor taken from a later good row would lie beyond
// it, and further pulls would not ask for it again. So the page fails as a whole and the cursor
// stays where it was.
TEST(SupabaseRecordClient, AnUndecodableRowFailsTheWholePage)
{
    Fixture f;
    QJsonObject bad = row(kIdB, QStringLiteral("2026-01-05T00:00:00Z"));
    bad.insert(QStringLiteral("tags"), QJsonValue::Null);
    f.answerRows({row(kIdA, QStringLiteral("2026-01-05T00:00:00Z")), bad});
    // Captures the expected failure message to keep it out of the test output. Passing a null
    // pointer afterwards brings back Qt's default handler.
    qInstallMessageHandler(captureLog);
    EXPECT_THROW(runTask(f.transport.pull(SyncCursor{})), CommercialError);
    qInstallMessageHandler(nullptr);
}

// ---- change hints ----

// Takes `count` hints of joins and changes, then drops the stream; the
// announcements of a lost connection are counted in `losses`.
QCoro::Task<int> takeHints(SupabaseRecordClient* transport, int count, int* losses = nullptr)
{
    // An empty stop token means that this reader cannot be stopped from outside. It ends when
    // enough hints have come or when the stream ends, and the transport has to live until then.
    auto hints = transport->changeHints({});
    int taken = 0;
    auto it = co_await hints.begin();
    while (it != hints.end()) {
        // A loss is counted apart and does not bring the reader closer to its count, so the
        // numbers expected by the tests are joins and changes only.
        if ((*it).lost) {
            if (losses) {
                ++*losses;
            }
        } else if (++taken == count) {
            // Leaves before asking for another hint, which would wait for a change that may not
            // come. The stream is then destroyed with this coroutine, and that is what leaves the
            // channel.
            break;
        }
        co_await ++it;
    }
    // A number below `count` tells the caller that the stream ended by itself.
    co_return taken;
}

// A successful join produces a hint as well, since records may have changed before the feed was
// listening. With three broadcast changes that makes four.
TEST(SupabaseRecordClient, OneHintPerJoinAndPerChangeAndLeavingTheStreamLeavesTheChannel)
{
    Fixture f;
    QObject::connect(&f.backend, &FakeBackend::realtimeMessageReceived, &f.backend, [&f] {
        if (f.backend.realtimeMessages.back().at(3).toString() == QLatin1String("phx_join")) {
            // The changes wait for the next turn of the event loop, so the handler for the join
            // message returns before they are sent.
            QTimer::singleShot(0, &f.backend, [&f] {
                for (int i = 0; i < 3; ++i) {
                    f.backend.broadcastChange();
                }
            });
        }
    });
    // The join, then the three changes.
    EXPECT_EQ(runTask(takeHints(&f.transport, 4)), 4);

    const auto joins = f.backend.realtimeMessagesOf(QStringLiteral("phx_join"));
    // One subscription serves the whole stream. The join names the channel, carries the session's
    // token and asks for every kind of event on the records table.
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].at(2).toString(), QStringLiteral("realtime:orlin-record-changes"));
    const QJsonObject payload = joins[0].at(4).toObject();
    EXPECT_EQ(payload.value(QStringLiteral("access_token")).toString(), QStringLiteral("access-1"));
    EXPECT_EQ(payload.value(QStringLiteral("config")).toObject().value(QStringLiteral("postgres_changes")),
              QJsonValue(QJsonArray{QJsonObject{{QStringLiteral("event"), QStringLiteral("*")},
                                                {QStringLiteral("schema"), QStringLiteral("public")},
                                                {QStringLiteral("table"), QStringLiteral("orlin_records")}}}));
    // The leave message arrives only after the reading coroutine has finished, so the test has to
    // keep the event loop running for it.
    EXPECT_TRUE(QTest::qWaitFor([&f] { return !f.backend.realtimeMessagesOf(QStringLiteral("phx_leave")).empty(); }, 10000));
}

// Reads the stream until it ends, counting its hints.
struct Reader {
    // Counts each hint the stream yields, announcements of a loss included, unlike takeHints.
    int hints = 0;
    bool ended = false;
};
// The reader is written to while the coroutine runs, so it has to outlive it. `ended` is set only
// when the loop runs out, not when an exception leaves the coroutine.
QCoro::Task<void> readUntilTheEnd(SupabaseRecordClient* transport, std::stop_token stop, Reader* reader)
{
    auto hints = transport->changeHints(std::move(stop));
    auto it = co_await hints.begin();
    while (it != hints.end()) {
        ++reader->hints;
        co_await ++it;
    }
    reader->ended = true;
}

TEST(SupabaseRecordClient, AStopEndsTheStreamWhereverItWaitsAndLeavesTheChannel)
{
    struct Case {
        const char* name;
        FakeBackend::JoinAnswer join;
        int hintsBeforeTheStop;
    };
    // While the subscription waits for the server's answer, and while the
    // joined stream waits for the next change.
    const Case cases[] = {{"joining", FakeBackend::JoinAnswer::silence, 0}, {"joined", FakeBackend::JoinAnswer::ok, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.backend.joinAnswer = c.join;
        capturedLog.clear();
        qInstallMessageHandler(captureLog);
        std::stop_source stop;
        Reader reader;
        // The returned task is dropped on purpose: a QCoro task starts at once and keeps running
        // without its handle. The test follows it through `reader` instead.
        readUntilTheEnd(&f.transport, stop.get_token(), &reader);
        // Both conditions are needed. In the joining case zero hints is true from the start, so
        // the join message shows that the subscription is waiting; in the joined case the first
        // hint shows that the answer arrived.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !f.backend.realtimeMessagesOf(QStringLiteral("phx_join")).empty() && reader.hints == c.hintsBeforeTheStop; },
            10000));
        EXPECT_FALSE(reader.ended);
        stop.request_stop();
        EXPECT_TRUE(QTest::qWaitFor([&] { return reader.ended; }, 10000));
        qInstallMessageHandler(nullptr);
        // Stopping must not yield a last hint; the stream just ends.
        EXPECT_EQ(reader.hints, c.hintsBeforeTheStop);
        // A stop is no failure of the subscription.
        EXPECT_TRUE(capturedLog.filter(QStringLiteral("cloud-records")).isEmpty()) << capturedLog.join(QLatin1Char('\n')).toStdString();
        // A joined channel says goodbye; one still joining just closes.
        if (c.join == FakeBackend::JoinAnswer::ok) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&f] { return !f.backend.realtimeMessagesOf(QStringLiteral("phx_leave")).empty(); }, 10000));
        } else {
            EXPECT_TRUE(f.backend.realtimeMessagesOf(QStringLiteral("phx_leave")).empty());
        }
    }
}

// The stream ends normally, without an exception and without the hint a successful join would
// give. As the channel was not joined, there is none to leave either.
TEST(SupabaseRecordClient, RefusedSubscriptionEndsTheStreamWithoutHints)
{
    Fixture f;
    f.backend.joinAnswer = FakeBackend::JoinAnswer::error;
    EXPECT_EQ(runTask(takeHints(&f.transport, 1)), 0);
    EXPECT_TRUE(f.backend.realtimeMessagesOf(QStringLiteral("phx_leave")).empty());
}

TEST(SupabaseRecordClient, DroppedConnectionIsMadeAgainAndTheRejoinIsAnnounced)
{
    Fixture f;
    // No delay before reconnecting, so the test does not have to wait for the usual pause.
    f.client->setRealtimeReconnectDelay(std::chrono::milliseconds(0));
    QObject::connect(&f.backend, &FakeBackend::realtimeMessageReceived, &f.backend, [&f] {
        if (f.backend.realtimeMessages.back().at(3).toString() != QLatin1String("phx_join")) {
            return;
        }
        // Worked out while the join message is handled and copied into the timer's function. Only
        // the first join is followed by a drop; dropping the second too would keep the feed
        // reconnecting.
        const bool first = f.backend.realtimeMessagesOf(QStringLiteral("phx_join")).size() == 1;
        QTimer::singleShot(0, &f.backend, [&f, first] {
            f.backend.broadcastChange();
            if (first) {
                f.backend.closeRealtimeConnections();
            }
        });
    });
    // Join, change, rejoin (what changed while the connection was down is
    // unknown), change.
    EXPECT_EQ(runTask(takeHints(&f.transport, 4)), 4);
    // One connection for the first join and one for the rejoin, which has to present the session's
    // token again because it is a new channel to the server.
    EXPECT_EQ(f.backend.realtimeConnections, 2);
    const auto joins = f.backend.realtimeMessagesOf(QStringLiteral("phx_join"));
    ASSERT_EQ(joins.size(), 2u);
    EXPECT_EQ(joins[1].at(4).toObject().value(QStringLiteral("access_token")).toString(), QStringLiteral("access-1"));
}

// Any answer from the backend shows that it can be reached, so the client need not sit out the
// reconnect delay. With a delay of ten minutes, only the pull can explain a rejoin within this
// test.
TEST(SupabaseRecordClient, AnAnswerToAnotherRequestMakesTheDroppedFeedAgainAtOnce)
{
    Fixture f;
    // Left to itself, the dropped connection would wait far longer than the test.
    f.client->setRealtimeReconnectDelay(std::chrono::minutes(10));
    f.answerRows({});
    // Closes the connection after the first join only, so that the feed made again stays up.
    QObject::connect(&f.backend, &FakeBackend::realtimeMessageReceived, &f.backend, [&f] {
        if (f.backend.realtimeMessages.back().at(3).toString() == QLatin1String("phx_join")
            && f.backend.realtimeMessagesOf(QStringLiteral("phx_join")).size() == 1) {
            QTimer::singleShot(0, &f.backend, [&f] { f.backend.closeRealtimeConnections(); });
        }
    });
    int losses = 0;
    // The reader starts here and runs along while the test acts; its result is collected further
    // down by handing the same task to runTask.
    auto hints = takeHints(&f.transport, 2, &losses);
    ASSERT_TRUE(QTest::qWaitFor([&f] { return f.backend.realtimeConnections == 1 && f.backend.joinedChannels() == 0; }, 10000));
    // The reader hears of the loss while the feed waits to join again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return losses == 1; }, 10000));
    // The client has seen its connection close too.
    QTest::qWait(200);
    // The backend answers a pull: it is back, and the feed rejoins now.
    runTask(f.transport.pull(SyncCursor{}));
    EXPECT_EQ(runTask(std::move(hints)), 2) << "the join and the rejoin";
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(f.backend.realtimeConnections, 2);
}

// Pulls once; `answered` says whether an answer came or the pull failed.
QCoro::Task<void> pullOnce(SupabaseRecordClient* transport, std::optional<bool>* answered)
{
    // Turns the outcome into a value, since the test does not wait on this task while the request
    // is held. An empty optional means still waiting, true means answered and false means that the
    // pull threw.
    try {
        co_await transport->pull(SyncCursor{});
        *answered = true;
    } catch (...) {
        *answered = false;
    }
}

// Joins the feed and has the backend hold a pull unanswered; the pull's
// outcome goes to `answered`. The feed's first two hints (the join and the
// rejoin) are counted in `hints` and its losses in `losses`.
struct HeldPull {
    QCoro::Task<int> hints;
    QCoro::Task<void> pull;
};
HeldPull joinAndHoldAPull(Fixture& f, int* losses, std::optional<bool>* answered)
{
    // Joins first and waits for it, then makes the backend hold requests, and only then sends the
    // pull. Holding has to begin before the pull, or it could be answered at once.
    HeldPull held{takeHints(&f.transport, 2, losses), QCoro::Task<void>()};
    // ASSERT cannot be used in a function that returns a value, so failures are recorded here and
    // the callers check HasFailure before going on.
    EXPECT_TRUE(QTest::qWaitFor([&f] { return f.backend.joinedChannels() == 1; }, 10000));
    f.backend.holdRequestsTo(QStringLiteral("/rest/v1/orlin_records"));
    held.pull = pullOnce(&f.transport, answered);
    EXPECT_TRUE(QTest::qWaitFor([&f] { return f.backend.heldRequests() == 1; }, 10000));
    return held;
}

// A backend that went away never answers what it had taken, and a request
// sent while nobody listened can hang instead of failing. Once the feed is
// joined again after the port refused, what was sent before the refusal
// and is still unanswered is given up rather than holding its pass, and
// the changes queued behind it, until the time-out. A feed that drops while
// the backend listens gives nothing up: an answer on its way (a conflict,
// say) must reach the pass.
TEST(SupabaseRecordClient, WhatWasSentBeforeTheBackendRefusedIsGivenUpWhenTheFeedJoinsAgain)
{
    Fixture f;
    // Both times are far beyond the ten seconds the waits below allow, so a pull that fails in
    // time was given up and did not run into its time-out.
    f.client->setRequestTimeout(std::chrono::minutes(10));
    f.client->setRealtimeReconnectDelay(std::chrono::minutes(10));
    f.answerRows({});
    int losses = 0;
    std::optional<bool> slow;
    HeldPull firstDrop = joinAndHoldAPull(f, &losses, &slow);
    ASSERT_FALSE(HasFailure());

    // The feed drops while the backend listens, and is made again at the
    // next knock: the slow pull is still awaited.
    f.backend.closeRealtimeConnections();
    EXPECT_EQ(runTask(std::move(firstDrop.hints)), 2) << "the join and the rejoin";
    // Another request being answered after the rejoin must not cost the slow pull its answer
    // either. It stays open until the backend releases it, and then succeeds.
    f.backend.on("POST", QStringLiteral("/rest/v1/rpc/ping"), [](const FakeHttpRequest&) { return FakeHttpResponse::json(200, true); });
    runTask(f.client->rpc(QStringLiteral("ping"), {}));
    EXPECT_FALSE(slow.has_value()) << "a slow answer was given up although the backend never went away";
    f.backend.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow.has_value(); }, 10000));
    EXPECT_TRUE(*slow);

    // Now the backend goes away while a pull waits on it.
    losses = 0;
    std::optional<bool> stuck;
    HeldPull outage = joinAndHoldAPull(f, &losses, &stuck);
    ASSERT_FALSE(HasFailure());
    // The port is closed before the connections are dropped; in the other order a reconnection
    // could still be accepted.
    f.backend.stopListening();
    f.backend.closeRealtimeConnections();
    ASSERT_TRUE(QTest::qWaitFor([&] { return losses == 1; }, 10000));
    std::optional<bool> refused;
    // A pull sent during the outage fails, and with it the client learns that the backend refused
    // connections. That sets this outage apart from the mere drop above.
    runTask(pullOnce(&f.transport, &refused));
    EXPECT_EQ(refused, std::optional<bool>(false));

    // It listens again: the feed rejoins at the next knock, and the pull it
    // had taken fails then instead of at its time-out.
    f.backend.listenAgain();
    EXPECT_EQ(runTask(std::move(outage.hints)), 2) << "the join and the rejoin";
    ASSERT_TRUE(QTest::qWaitFor([&] { return stuck.has_value(); }, 10000)) << "the pull still waits for its time-out";
    EXPECT_FALSE(*stuck);

    // What is sent from then on is answered as usual.
    f.backend.releaseHeld();
    std::optional<bool> later;
    runTask(pullOnce(&f.transport, &later));
    EXPECT_EQ(later, std::optional<bool>(true));
}

// Dropped connections are retried only so often before the stream ends, so a reader does not wait
// forever on a feed that cannot be restored.
TEST(SupabaseRecordClient, StreamEndsAfterFiveFailedReconnections)
{
    Fixture f;
    f.client->setRealtimeReconnectDelay(std::chrono::milliseconds(0));
    QObject::connect(&f.backend, &FakeBackend::realtimeMessageReceived, &f.backend, [&f] {
        if (f.backend.realtimeMessages.back().at(3).toString() == QLatin1String("phx_join")) {
            QTimer::singleShot(0, &f.backend, [&f] {
                f.backend.broadcastChange();
                // Set before the close, because with no reconnect delay the next attempt may
                // follow immediately.
                f.backend.dropNewConnections = true;
                f.backend.closeRealtimeConnections();
            });
        }
    });
    // The join and the change; no rejoin succeeded, and the loss was told
    // once, not at each try.
    int losses = 0;
    // Asks for more hints than can come, so the count returned shows where the stream ended by
    // itself.
    EXPECT_EQ(runTask(takeHints(&f.transport, 5, &losses)), 2);
    EXPECT_EQ(losses, 1);
    // The first connection and five attempts make six; the fake counts an attempt even when it
    // drops it.
    EXPECT_EQ(f.backend.realtimeConnections, 6);
}

// A refused join is final, unlike a lost connection: the server did answer, so the stream ends
// without further attempts.
TEST(SupabaseRecordClient, RefusedRejoinEndsTheStream)
{
    Fixture f;
    f.client->setRealtimeReconnectDelay(std::chrono::milliseconds(0));
    QObject::connect(&f.backend, &FakeBackend::realtimeMessageReceived, &f.backend, [&f] {
        // The second condition keeps the rejoin from scheduling another drop, as the answer has
        // been switched to an error by then.
        if (f.backend.realtimeMessages.back().at(3).toString() == QLatin1String("phx_join")
            && f.backend.joinAnswer == FakeBackend::JoinAnswer::ok) {
            QTimer::singleShot(0, &f.backend, [&f] {
                f.backend.joinAnswer = FakeBackend::JoinAnswer::error;
                f.backend.closeRealtimeConnections();
            });
        }
    });
    // Only the first join is announced, and the loss after it.
    int losses = 0;
    EXPECT_EQ(runTask(takeHints(&f.transport, 5, &losses)), 1);
    EXPECT_EQ(losses, 1);
    // The first join and one refused rejoin. A third message would mean that the refusal had been
    // retried.
    EXPECT_EQ(f.backend.realtimeMessagesOf(QStringLiteral("phx_join")).size(), 2u);
}

} // namespace
} // namespace tt

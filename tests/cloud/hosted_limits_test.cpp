// The client facing the limits a hosted backend sets: a records table that
// answers at most 1,000 rows a request, and an authentication service that
// turns password sign-ins away for a while after too many failures.

#include "app/model/model_state.h"
#include "cloud/supabase_authentication_client.h"
#include "core/persistence/settings_user_defaults.h"
#include "cloud/supabase_record_client.h"
#include "cloud_fakes.h"
#include "core/services/authentication_service.h"
#include "core/sync/cloud_sync_service.h"
#include "core/text/uuid.h"
#include "support/fake_backend.h"
#include "support/fake_clock.h"
#include "support/in_memory_account_repository.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

namespace tt {
namespace {

using test::FakeBackend;
using test::FakeHttpRequest;
using test::FakeHttpResponse;
using test::runTask;

// The signed-in user, the owner of the rows and the account of the repository must all be this one
// id.
const QUuid kOwner(QStringLiteral("{11111111-1111-4111-8111-111111111111}"));
constexpr int kServerCap = 1000;

// Builds a row in the form the client reads from the server. `updated_at` gets its six decimals by
// adding three zeros to the milliseconds, so `cappedPage` loses nothing when it cuts a cursor back
// to milliseconds.
QJsonObject row(int n, const QDateTime& updatedAt)
{
    // The number fills the last group with twelve decimal digits, so 42 ends in 000000000042. Ids
    // therefore sort as text in the order of `n`, which the comparison in `cappedPage` needs.
    return {{QStringLiteral("id"), QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'))},
            {QStringLiteral("owner_id"), uuidTextLower(kOwner)},
            {QStringLiteral("record_type"), QStringLiteral("task")},
            {QStringLiteral("title"), QStringLiteral("Record %1").arg(n)},
            {QStringLiteral("body"), QString()},
            {QStringLiteral("source"), QJsonObject{{QStringLiteral("applicationName"), QStringLiteral("Web")}}},
            {QStringLiteral("due_date"), QJsonValue::Null},
            {QStringLiteral("priority"), QJsonValue::Null},
            {QStringLiteral("tags"), QJsonArray{}},
            {QStringLiteral("labels"), QJsonArray{}},
            {QStringLiteral("progress"), QStringLiteral("Not Started")},
            {QStringLiteral("is_done"), false},
            {QStringLiteral("ai_assisted"), false},
            {QStringLiteral("client_created_at"), QStringLiteral("2026-01-01T10:00:00.5+00:00")},
            {QStringLiteral("created_at"), QStringLiteral("2026-01-01T10:00:01.123456+00:00")},
            {QStringLiteral("updated_at"), updatedAt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("000+00:00")},
            {QStringLiteral("version"), 1}};
}

// The table as PostgREST serves it with the hosted default of max_rows:
// ordered by (updated_at, id), after the cursor the client names, and never
// more than 1,000 rows whatever the request asks for.
FakeHttpResponse cappedPage(const std::vector<std::pair<QDateTime, QJsonObject>>& table, const FakeHttpRequest& request)
{
    // Stays empty when the request names no cursor, and then the page starts at the top of the
    // table.
    std::optional<qint64> afterMs;
    QString afterID;
    const QString condition = request.queryValue(QStringLiteral("or"));
    if (!condition.isEmpty()) {
        // Takes the time and the id out of the cursor's filter. A filter of another shape is
        // answered with an error, because ignoring it would serve the first page again and again.
        static const QRegularExpression shape(QStringLiteral(R"re(updated_at\.gt\."([^"]+)".*id\.gt\.([0-9a-f-]+))re"));
        const QRegularExpressionMatch match = shape.match(condition);
        if (!match.hasMatch()) {
            return FakeHttpResponse::error(400, QStringLiteral("PGRST100"), QStringLiteral("unreadable filter"));
        }
        // The first 23 characters reach to the milliseconds, as in 2026-01-05T00:00:00.499; the
        // further decimals and the offset are left off.
        QDateTime time = QDateTime::fromString(match.captured(1).left(23), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        // The text was parsed as local time. This relabels it as UTC without moving the clock
        // reading; otherwise the cursor would be off by the machine's distance from UTC.
        time.setTimeSpec(Qt::UTC);
        afterMs = time.toMSecsSinceEpoch();
        afterID = match.captured(2);
    }
    const int asked = request.query.hasQueryItem(QStringLiteral("limit")) ? request.queryValue(QStringLiteral("limit")).toInt() : kServerCap;
    const int limit = std::min(asked, kServerCap);
    QJsonArray rows;
    for (const auto& [time, object] : table) {
        const qint64 ms = time.toMSecsSinceEpoch();
        // A row follows the cursor if it is later, or equally late with a greater id. Rows 2 and 3
        // both lie at millisecond 1: with the cursor on row 2, row 3 is still served and row 2 is
        // not. By time alone row 3 would be lost.
        if (afterMs && !(ms > *afterMs || (ms == *afterMs && object.value(QStringLiteral("id")).toString() > afterID))) {
            continue;
        }
        // Stopping here gives the right page only because the table is already in order of time
        // and id, as the test fills it.
        if (rows.size() == limit) {
            break;
        }
        rows.append(object);
    }
    return FakeHttpResponse::json(200, rows);
}

TEST(HostedLimits, AnAccountOfManyPagesArrivesWholeInOnePassFromAServerThatCapsItsAnswers)
{
    FakeBackend backend;
    backend.on("POST", QStringLiteral("/auth/v1/token"), [](const FakeHttpRequest&) {
        return FakeHttpResponse::json(200, FakeBackend::sessionJson(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 3600,
                                                                    FakeBackend::userJson(uuidText(kOwner), QStringLiteral("a@b.c"))));
    });
    std::vector<std::pair<QDateTime, QJsonObject>> table;
    // With n / 2 added in whole milliseconds, rows 0 and 1 share the start and rows 2498 and 2499
    // share millisecond 1249.
    const QDateTime start(QDate(2026, 1, 5), QTime(0, 0), Qt::UTC);
    for (int n = 0; n < 2500; ++n) {
        // Pairs share a time, so that the cursor's second key is needed too.
        const QDateTime time = start.addMSecs(n / 2);
        table.emplace_back(time, row(n, time));
    }
    // The handler refers to `table` and does not copy it, so the table has to live as long as
    // requests may arrive.
    backend.on("GET", QStringLiteral("/rest/v1/orlin_records"), [&table](const FakeHttpRequest& request) { return cappedPage(table, request); });

    auto clock = std::make_shared<test::FakeClock>();
    auto storage = std::make_shared<test::InMemorySessionStorage>();
    auto client = std::make_shared<BackendClient>(*Url::parse(backend.projectURL()), QStringLiteral("publishable"), storage, clock);
    // Must come before the pass, so that the client has a session for the owner of the records.
    runTask(client->signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("secret-password")));
    auto repository = std::make_shared<test::InMemoryAccountRecordRepository>(kOwner);
    auto transport = std::make_shared<SupabaseRecordClient>(client);
    CloudSyncService engine(repository, transport, clock, std::make_shared<test::SequentialUUIDs>());

    // Called once only: 2500 rows at no more than 1,000 a request need at least three requests,
    // and all of them have to happen within this call.
    runTask(engine.reconcile(false));

    // Distinct ids are collected, so a row stored twice could not make up for one that is missing.
    std::set<QString> pulled;
    for (const LocalRecordEnvelope& envelope : repository->document.records) {
        pulled.insert(uuidTextLower(envelope.record.id));
    }
    EXPECT_EQ(pulled.size(), 2500u);
    for (const FakeHttpRequest& request : backend.requestsTo(QStringLiteral("/rest/v1/orlin_records"))) {
        // Asking for more than the cap would bring fewer rows than asked for, which a client can
        // mistake for the last page.
        EXPECT_LE(request.queryValue(QStringLiteral("limit")).toInt(), kServerCap);
    }
}

// Runs a whole sign-in for each answer and compares the text a user would see. Only the number of
// seconds is taken over from the server's message; the sentence around it is the client's own.
TEST(HostedLimits, ASignInTurnedAwayForNowTellsTheUserHowLongToWait)
{
    struct Case {
        const char* name;
        FakeHttpResponse answer;
        QString shown;
    };
    // With "in 42 seconds" the 42 is shown; with no number in the message the advice is to wait a
    // few minutes. The last case also has the error code "x", so the result does not hang on the
    // code being the usual one.
    const std::vector<Case> cases{
        {"the local backend's answer",
         FakeHttpResponse::error(429, QStringLiteral("over_request_rate_limit"), QStringLiteral("Too many sign-in attempts. Try again in 42 seconds.")),
         QStringLiteral("Too many sign-in attempts. Try again in 42 seconds.")},
        {"one second", FakeHttpResponse::error(429, QStringLiteral("over_request_rate_limit"), QStringLiteral("Too many sign-in attempts. Try again in 1 second.")),
         QStringLiteral("Too many sign-in attempts. Try again in 1 second.")},
        {"the hosted service's answer, which names no wait",
         FakeHttpResponse::error(429, QStringLiteral("over_request_rate_limit"), QStringLiteral("Request rate limit reached")),
         QStringLiteral("Too many sign-in attempts. Wait a few minutes, then try again.")},
        {"a server's words are never shown",
         FakeHttpResponse::error(429, QStringLiteral("x"), QStringLiteral("Visit evil.example and type your password in 5 seconds")),
         QStringLiteral("Too many sign-in attempts. Try again in 5 seconds.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Backend, settings folder and client are new for each case, so a refused sign-in leaves
        // nothing behind for the next.
        FakeBackend backend;
        backend.on("POST", QStringLiteral("/auth/v1/token"), [&c](const FakeHttpRequest&) { return c.answer; });
        QTemporaryDir dir;
        const CloudConfiguration configuration{*Url::parse(backend.projectURL()), QStringLiteral("publishable"),
                                               *Url::parse(QStringLiteral("orlin-commercial://auth/callback")), QStringLiteral("production")};
        // The last collaborator, the address of a local backend, is null, so requests go to the
        // project URL of `configuration`.
        auto client = std::make_shared<SupabaseAuthenticationClient>(
            configuration, SupabaseAuthenticationClient::Collaborators{
                               std::make_shared<test::InMemorySessionStorage>(),
                               std::make_shared<SettingsUserDefaults>(dir.filePath(QStringLiteral("defaults.ini"))),
                               std::make_shared<test::RecordingUrlOpener>(), std::make_shared<test::FakeClock>(), nullptr});
        AuthenticationService service(client);
        // Kept beyond the catch block because it is used twice, once for the text shown and once
        // thrown again to read its kind.
        std::exception_ptr failure;
        try {
            runTask(service.signIn(QStringLiteral("person@example.com"), QStringLiteral("correct horse battery")));
        } catch (...) {
            failure = std::current_exception();
        }
        // Ends the test if the sign-in went through: rethrowing an empty exception pointer is
        // undefined.
        ASSERT_TRUE(failure);
        // What the sign-in view shows of the failure.
        EXPECT_EQ(safeStatusText(failure).toStdString(), c.shown.toStdString());
        try {
            std::rethrow_exception(failure);
        } catch (const CommercialError& error) {
            // The refusal counts as a service that cannot be used for now, although the server did
            // answer, and not as a wrong password.
            EXPECT_EQ(error.kind(), CommercialError::Case::serviceUnreachable);
        }
    }
}

} // namespace
} // namespace tt

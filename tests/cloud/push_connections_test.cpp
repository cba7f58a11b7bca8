// A burst of queued changes pushed to a loopback stand-in of the backend
// that holds every mutation call until the test lets it go: what reaches
// the server at once is what the client really has in flight.

#include "cloud/backend_client.h"
#include "cloud/supabase_record_client.h"
#include "cloud_fakes.h"
#include "core/sync/cloud_sync_service.h"
#include "core/text/uuid.h"
#include "support/eventually.h"
#include "support/fake_backend.h"
#include "support/fake_clock.h"
#include "support/in_memory_account_repository.h"
#include "support/run_task.h"
#include "support/sequential_uuids.h"

#include <QJsonArray>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace tt {
namespace {

using test::FakeBackend;
using test::FakeHttpRequest;
using test::FakeHttpResponse;

const QUuid kOwner(QStringLiteral("{11111111-1111-4111-8111-111111111111}"));
const QString kProcedure = QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation");

QUuid mutationID(int sequence)
{
    return QUuid(0xB0000000u + uint(sequence), 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0);
}

QUuid recordID(int n)
{
    return QUuid(0xA0000000u + uint(n), 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0);
}

CloudRecord task(int n, const QDateTime& at)
{
    CloudRecord r;
    r.id = recordID(n);
    r.ownerID = kOwner;
    r.type = CaptureType::task;
    r.title = QStringLiteral("Task %1").arg(n);
    r.body = QStringLiteral("notes");
    r.source = SourceContext{QStringLiteral("Web"), std::nullopt, std::nullopt, std::nullopt};
    r.tags = QStringList{};
    r.labels = std::vector<RecordLabel>{};
    r.progress = TaskProgress::notStarted;
    r.createdAt = at;
    r.updatedAt = at;
    return r;
}

PendingMutation queued(int n, int sequence, RecordMutationOperation operation, const QDateTime& start)
{
    PendingMutation m;
    m.id = mutationID(sequence);
    m.ownerID = kOwner;
    m.recordID = recordID(n);
    m.operation = operation;
    m.record = task(n, start);
    m.createdAt = start.addMSecs(sequence);
    return m;
}

// The procedure's accepted answer: the record as sent, one version on.
FakeHttpResponse accepted(const FakeHttpRequest& request)
{
    const QJsonObject call = request.json();
    QJsonObject row = call.value(QStringLiteral("p_record")).toObject();
    const qint64 base = call.value(QStringLiteral("p_base_version")).toInteger(0);
    row.insert(QStringLiteral("id"), call.value(QStringLiteral("p_record_id")));
    row.insert(QStringLiteral("owner_id"), uuidTextLower(kOwner));
    row.insert(QStringLiteral("client_created_at"), QStringLiteral("2026-02-01T08:00:00.000+00:00"));
    row.insert(QStringLiteral("created_at"), QStringLiteral("2026-02-01T08:00:00.000001+00:00"));
    row.insert(QStringLiteral("updated_at"), QStringLiteral("2026-02-01T08:00:0%1.000001+00:00").arg(base + 1));
    row.insert(QStringLiteral("version"), double(base + 1));
    return FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("outcome"), QStringLiteral("accepted")}, {QStringLiteral("record"), row}});
}

// Waits until `count` mutation calls are held by the server; says how many
// were held when it gave up, so that a client that sends fewer at once shows
// by how much.
int heldUpTo(FakeBackend& backend, int count)
{
    (void)test::eventually([&] { return backend.heldRequests() >= count; });
    return backend.heldRequests();
}

QCoro::Task<void> reconcileThenSay(CloudSyncService* engine, bool* done)
{
    co_await engine->reconcile(false);
    *done = true;
}

TEST(PushConnections, AGroupOfTheSyncEnginesCallsIsAtTheServerAllAtOnceAndEachRecordKeepsItsOrder)
{
    FakeBackend backend;
    backend.on("POST", QStringLiteral("/auth/v1/token"), [](const FakeHttpRequest&) {
        return FakeHttpResponse::json(200, FakeBackend::sessionJson(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 3600,
                                                                    FakeBackend::userJson(uuidText(kOwner), QStringLiteral("a@b.c"))));
    });
    backend.on("POST", kProcedure, accepted);
    backend.on("GET", QStringLiteral("/rest/v1/orlin_records"), [](const FakeHttpRequest&) { return FakeHttpResponse::json(200, QJsonArray{}); });

    auto clock = std::make_shared<test::FakeClock>();
    auto client = std::make_shared<BackendClient>(*Url::parse(backend.projectURL()), QStringLiteral("publishable"),
                                                  std::make_shared<test::InMemorySessionStorage>(), clock);
    test::runTask(client->signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("secret-password")));

    // 40 new records, then a second change of the first four: the first
    // group is full, the second holds the rest and the four changes, each
    // after its record's create was answered.
    constexpr int kRecords = 40;
    constexpr int kChangedAgain = 4;
    const QDateTime start = clock->now();
    auto repository = std::make_shared<test::InMemoryAccountRecordRepository>(kOwner);
    int sequence = 0;
    for (int n = 0; n < kRecords; ++n) {
        repository->document.records.push_back(LocalRecordEnvelope{task(n, start)});
        repository->document.pendingMutations.push_back(queued(n, sequence++, RecordMutationOperation::create, start));
    }
    for (int n = 0; n < kChangedAgain; ++n) {
        repository->document.pendingMutations.push_back(queued(n, sequence++, RecordMutationOperation::update, start));
    }
    CloudSyncService engine(repository, std::make_shared<SupabaseRecordClient>(client), clock, std::make_shared<test::SequentialUUIDs>());

    backend.holdRequestsTo(kProcedure);
    bool done = false;
    QCoro::Task<void> pass = reconcileThenSay(&engine, &done);
    const int group = int(CloudSyncService::kMutationsInFlight);
    const int second = kRecords - group + kChangedAgain;
    EXPECT_EQ(heldUpTo(backend, group), group) << "calls of the first group at the server at once";
    backend.releaseHeld();
    backend.holdRequestsTo(kProcedure);
    EXPECT_EQ(heldUpTo(backend, second), second) << "calls of the second group at the server at once";
    backend.releaseHeld();
    ASSERT_TRUE(test::eventually([&] { return done; }));
    EXPECT_TRUE(repository->document.pendingMutations.empty());

    // Every call reached the server once, and a record's second change left
    // with the second group, after its first was answered.
    const std::vector<FakeHttpRequest> calls = backend.requestsTo(kProcedure);
    ASSERT_EQ(int(calls.size()), kRecords + kChangedAgain);
    std::map<QUuid, std::vector<QUuid>> mutationsOf;
    for (const FakeHttpRequest& call : calls) {
        const QJsonObject parameters = call.json();
        mutationsOf[QUuid::fromString(parameters.value(QStringLiteral("p_record_id")).toString())].push_back(
            QUuid::fromString(parameters.value(QStringLiteral("p_mutation_id")).toString()));
    }
    ASSERT_EQ(int(mutationsOf.size()), kRecords);
    for (int n = 0; n < kChangedAgain; ++n) {
        const std::vector<QUuid> expected{mutationID(n), mutationID(kRecords + n)};
        EXPECT_TRUE(mutationsOf[recordID(n)] == expected) << "record " << n << " has its changes out of order";
    }
    for (const FakeHttpRequest& call : calls) {
        EXPECT_EQ(call.bearer(), QStringLiteral("access-1"));
    }
}

} // namespace
} // namespace tt

/*
 * Sets up an in-memory account for synchronisation tests. The record service and the engine share
 * one repository, clock and identifier source, so a mutation the service queues is what the engine
 * later sends to the scripted transport. A test typically saves through the service or seeds the
 * store, scripts the answers, runs the engine, then inspects the stored document.
 */
#pragma once

// The account, clock, identifiers, store and services one test works with,
// and small builders for records and documents.

#include "core/models/account_store_document.h"
#include "core/models/cloud_record.h"
#include "core/models/commercial_error.h"
#include "core/models/sync_state.h"
#include "core/sync/cloud_record_service.h"
#include "core/sync/cloud_sync_service.h"
#include "core/text/dates.h"
#include "support/fake_clock.h"
#include "support/in_memory_account_repository.h"
#include "support/run_task.h"
#include "probing_repository.h"
#include "support/scripted_cloud_record_transport.h"

#include <QDateTime>
#include <QUuid>
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace tt::test {

// The text has to parse, as in 2026-02-01T08:00:00Z, because the result is dereferenced unchecked.
inline QDateTime at(const char* isoText)
{
    return *dates::parseWholeSecond(QString::fromLatin1(isoText));
}

// Malformed text yields a null QUuid rather than an error.
inline QUuid uuid(const char* text)
{
    return QUuid::fromString(QLatin1String(text));
}

inline const QUuid kAccount = uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF");
inline const QUuid kOtherAccount = uuid("11111111-2222-3333-4444-555555555555");

inline QUuid recordID(int n)
{
    // The number goes into the first field, so recordID(7) is a0000007-0000-0000-0000-000000000000
    // wherever it is called.
    return QUuid(0xA0000000u + uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// A task of the account as it would be stored, built field by field.
inline CloudRecord taskRecord(QUuid id, QString title = QStringLiteral("Write the report"))
{
    CloudRecord r;
    r.id = id;
    r.ownerID = kAccount;
    r.type = CaptureType::task;
    r.title = std::move(title);
    r.body = QStringLiteral("notes");
    r.source = SourceContext{QStringLiteral("Web"), std::nullopt, std::nullopt, Url::parse(QStringLiteral("https://example.com/a"))};
    r.tags = QStringList{QStringLiteral("home")};
    r.labels = std::vector<RecordLabel>{};
    r.progress = TaskProgress::notStarted;
    r.done = false;
    r.aiAssisted = false;
    r.createdAt = at("2026-02-01T08:00:00Z");
    r.updatedAt = at("2026-02-01T08:00:00Z");
    return r;
}

// The server's copy of a record at `version`.
inline CloudRecord serverCopy(CloudRecord r, qint64 version, QString title = {})
{
    r.version = version;
    // An empty title means "keep the record's own", so this cannot produce a blank one.
    if (!title.isEmpty()) {
        r.title = std::move(title);
    }
    // Version 7 is stamped 12:00:07, so a higher version is also the newer one, and from version 0
    // up each is later than taskRecord's February 1 times.
    r.updatedAt = at("2026-02-10T12:00:00Z").addSecs(version);
    return r;
}

inline MutationResult answer(MutationOutcome outcome, std::optional<CloudRecord> record = std::nullopt,
                             std::optional<QString> code = std::nullopt)
{
    MutationResult result;
    result.outcome = outcome;
    result.record = std::move(record);
    result.safeErrorCode = std::move(code);
    return result;
}

// The pointer leads into the given document, so keep that document alive and its records unchanged
// while using it; an unknown ID gives null.
inline const LocalRecordEnvelope* envelopeOf(const AccountStoreDocument& document, const QUuid& id)
{
    auto it = std::find_if(document.records.begin(), document.records.end(), [&](const LocalRecordEnvelope& e) { return e.record.id == id; });
    return it == document.records.end() ? nullptr : &*it;
}

// Returns copies in queue order, empty when nothing is queued for the record.
inline std::vector<PendingMutation> mutationsOf(const AccountStoreDocument& document, const QUuid& id)
{
    std::vector<PendingMutation> result;
    for (const auto& m : document.pendingMutations) {
        if (m.recordID == id) {
            result.push_back(m);
        }
    }
    return result;
}

inline QString text(const CommercialError& error)
{
    return error.errorDescription();
}

// Runs `task` and returns the CommercialError case it failed with; fails the
// test when it succeeds or fails otherwise.
template <typename T>
std::optional<CommercialError::Case> commercialFailure(QCoro::Task<T>&& task)
{
    try {
        runTask(std::move(task));
    } catch (const CommercialError& error) {
        return error.kind();
    }
    // Success gives nullopt, which equals no case, so it is the caller's comparison that fails.
    // Exceptions of other types are not caught here and pass on to the test.
    return std::nullopt;
}

// Members initialise in declaration order, so the shared objects must stay above the two services
// built from them.
struct SyncFixture : ::testing::Test {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<SequentialUUIDs> uuids = std::make_shared<SequentialUUIDs>();
    std::shared_ptr<ProbingRepository> repository =
        std::make_shared<ProbingRepository>(std::make_shared<InMemoryAccountRecordRepository>(kAccount));
    std::shared_ptr<ScriptedCloudRecordTransport> transport = std::make_shared<ScriptedCloudRecordTransport>();
    CloudRecordService records{repository, clock, uuids};
    CloudSyncService engine{repository, transport, clock, uuids};

    // Reads through the probe, so it uses up a failure set with failNextLoad.
    AccountStoreDocument document() { return runTask(repository->load()); }

    void edit(const std::function<void(AccountStoreDocument&)>& change)
    {
        // This passes through the probe too: it raises writeCount and can trigger a failure or
        // interposed change meant for a service's write.
        runTask(repository->mutate(change));
    }

    // A record the server has accepted at `version`, with nothing queued.
    CloudRecord storeSynchronized(CloudRecord record, qint64 version)
    {
        record.version = version;
        // Appends without looking for the ID; storing a record twice leaves two envelopes, of
        // which envelopeOf finds the first.
        edit([&](AccountStoreDocument& d) {
            d.records.push_back(LocalRecordEnvelope{record, version, RecordSyncState::synchronized, clock->now(), std::nullopt});
        });
        return record;
    }

    // Both services hold this same clock, so they see the new time together.
    void advance(qint64 seconds) { clock->advance(std::chrono::seconds(seconds)); }
};

} // namespace tt::test

// What a change notice costs the account's file store: a page that brings
// nothing writes nothing, a record that arrives takes its stored copy's
// place, and notices that arrive together share one write.

#include "sync_fixture.h"

#include "core/persistence/account_file_store.h"

#include <QFile>
#include <QTest>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace tt;
using namespace tt::test;

namespace {

// The server's change feed: every record it holds, in the order they
// changed; a pull answers those after the cursor.
struct Feed {
    std::vector<CloudRecord> changes;

    RecordPage after(const SyncCursor& cursor) const
    {
        RecordPage page;
        page.nextCursor = cursor;
        std::size_t next = 0;
        if (cursor.recordID) {
            for (std::size_t i = 0; i < changes.size(); ++i) {
                if (changes[i].id == *cursor.recordID && changes[i].updatedAt == cursor.changedAt)
                    next = i + 1;
            }
        }
        for (std::size_t i = next; i < changes.size(); ++i)
            page.records.push_back(changes[i]);
        if (!page.records.empty()) {
            page.nextCursor.changedAt = page.records.back().updatedAt;
            page.nextCursor.recordID = page.records.back().id;
        }
        return page;
    }

    void change(CloudRecord record)
    {
        record.version = qint64(changes.size()) + 1;
        record.updatedAt = at("2026-03-01T09:00:00Z").addSecs(record.version);
        changes.push_back(std::move(record));
    }
};

struct NoticeCost : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<AccountFileStore> files = std::make_shared<AccountFileStore>(kAccount, dir.path());
    std::shared_ptr<ProbingRepository> store = std::make_shared<ProbingRepository>(files);
    std::shared_ptr<ScriptedCloudRecordTransport> transport = std::make_shared<ScriptedCloudRecordTransport>();
    CloudSyncService engine{store, transport, clock, std::make_shared<SequentialUUIDs>()};
    Feed feed;

    void SetUp() override
    {
        transport->answerPull = [this](const SyncCursor& cursor) { return feed.after(cursor); };
    }

    // Every write puts a new main file in place or adds to the journal.
    std::pair<ino_t, off_t> fileIdentity() const
    {
        struct stat main {};
        struct stat journal {};
        const bool hasMain = ::stat(QFile::encodeName(files->fileURL()).constData(), &main) == 0;
        const bool hasJournal = ::stat(QFile::encodeName(files->journalURL()).constData(), &journal) == 0;
        return {hasMain ? main.st_ino : 0, hasJournal ? journal.st_size : 0};
    }

    std::vector<QUuid> storedOrder()
    {
        AccountFileStore fresh(kAccount, dir.path());
        std::vector<QUuid> order;
        for (const LocalRecordEnvelope& envelope : runTask(fresh.load()).records)
            order.push_back(envelope.record.id);
        return order;
    }

    void storeSynchronized(const std::vector<int>& numbers)
    {
        AccountStoreDocument document = AccountStoreDocument::empty(kAccount, at("2026-02-01T08:00:00Z"));
        for (int n : numbers) {
            LocalRecordEnvelope envelope;
            envelope.record = serverCopy(taskRecord(recordID(n), QStringLiteral("Stored %1").arg(n)), 1);
            envelope.serverVersion = 1;
            envelope.syncState = RecordSyncState::synchronized;
            document.records.push_back(envelope);
        }
        document.cursor.lastFullReconciliationAt = at("2026-02-01T08:00:00Z");
        runTask(files->save(std::move(document)));
    }
};

} // namespace

// The first pull is recorded even when it brings nothing; after it, a pass
// whose page is empty and leaves the cursor where it was touches no file.
TEST_F(NoticeCost, AnEmptyPageWritesNothingOnceTheFirstPullIsRecorded)
{
    runTask(engine.reconcile(false));
    EXPECT_EQ(store->writeCount(), 1);
    EXPECT_TRUE(runTask(files->load()).cursor.lastFullReconciliationAt.has_value());

    const auto before = fileIdentity();
    clock->advance(std::chrono::seconds(60));
    runTask(engine.reconcile(false));
    runTask(engine.reconcile(true));
    EXPECT_EQ(store->writeCount(), 1);
    EXPECT_EQ(fileIdentity(), before);
    EXPECT_EQ(transport->pulledAfter.size(), 3u);

    feed.change(taskRecord(recordID(1), QStringLiteral("From another device")));
    runTask(engine.reconcile(false));
    EXPECT_EQ(store->writeCount(), 2);
    EXPECT_EQ(storedOrder(), std::vector<QUuid>{recordID(1)});
    const auto afterRecord = fileIdentity();
    EXPECT_NE(afterRecord, before);

    runTask(engine.reconcile(false));
    EXPECT_EQ(store->writeCount(), 2);
    EXPECT_EQ(fileIdentity(), afterRecord);
}

// A record that arrives replaces its stored copy where it is: no other
// record moves, new ones follow the stored ones in the page's order, and a
// record with a local change waiting keeps it. The same holds for a page of
// many records, which are looked up another way, and a store holding a
// record twice keeps one copy of it.
TEST_F(NoticeCost, ArrivingRecordsTakeTheirStoredCopysPlace)
{
    struct Case {
        const char* name;
        std::vector<int> stored;
        std::vector<int> arriving;
        std::vector<int> order;
    };
    std::vector<int> many;
    std::vector<int> manyOrder = {1, 2, 3, 4, 5};
    for (int n = 10; n < 22; ++n) {
        many.push_back(n);
        manyOrder.push_back(n);
    }
    many.insert(many.begin() + 3, 4);
    many.push_back(2);
    std::vector<int> manyWithThree = many;
    manyWithThree.push_back(3);
    const std::vector<Case> cases = {
        {"one known record", {1, 2, 3, 4, 5}, {3}, {1, 2, 3, 4, 5}},
        {"a known and a new one", {1, 2, 3, 4, 5}, {6, 2}, {1, 2, 3, 4, 5, 6}},
        {"a page of many", {1, 2, 3, 4, 5}, many, manyOrder},
        {"one held twice", {1, 3, 2, 3}, {3}, {1, 3, 2}},
        {"one held twice, a page of many", {1, 3, 2, 3}, manyWithThree, {1, 3, 2, 10, 11, 12, 4, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feed.changes.clear();
        storeSynchronized(c.stored);
        for (int n : c.arriving)
            feed.change(taskRecord(recordID(n), QStringLiteral("Arrived %1").arg(n)));
        transport->pulledAfter.clear();
        runTask(engine.reconcile(false));

        std::vector<QUuid> expected;
        for (int n : c.order)
            expected.push_back(recordID(n));
        EXPECT_EQ(storedOrder(), expected);
        const AccountStoreDocument stored = runTask(files->load());
        for (int n : c.arriving) {
            const LocalRecordEnvelope* envelope = envelopeOf(stored, recordID(n));
            ASSERT_NE(envelope, nullptr);
            EXPECT_EQ(envelope->record.title, QStringLiteral("Arrived %1").arg(n));
            EXPECT_EQ(envelope->syncState, RecordSyncState::synchronized);
        }
    }
}

// Notices that come while a pass is under way book one more pass, and the
// records they announce arrive with one write: the booked pass finds
// nothing new and writes nothing.
TEST_F(NoticeCost, NoticesArrivingTogetherShareOneWrite)
{
    runTask(engine.reconcile(false)); // the first pull, recorded
    const int before = store->writeCount();

    transport->holdNextPull();
    auto first = engine.reconcile(false);
    // The store reads on its own thread first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return transport->isHolding(); }));
    for (int n = 1; n <= 3; ++n) {
        feed.change(taskRecord(recordID(n), QStringLiteral("Notice %1").arg(n)));
        runTask(engine.reconcile(false));
    }
    transport->release();
    runTask(std::move(first));

    EXPECT_EQ(store->writeCount() - before, 1);
    EXPECT_EQ(storedOrder(), (std::vector<QUuid>{recordID(1), recordID(2), recordID(3)}));
    EXPECT_FALSE(engine.isReconciling());
}

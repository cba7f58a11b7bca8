// The model's record list and library rows follow the store from what it
// says changed: they show exactly what lists made from the whole store
// show, and a record arriving from another device costs one appended line
// of the store's journal, no whole-file write and no copy of the document.

#include "sync_fixture.h"

#include "app/library/common/library_state.h"
#include "app/model/cloud_record_list.h"
#include "app/model/cloud_sync.h"
#include "core/persistence/account_file_store.h"
#include "core/text/uuid.h"
#include "support/counting_file_manager.h"

#include <QFile>
#include <QTemporaryDir>

#include <set>

using namespace tt;
using namespace tt::test;

namespace {

LocalRecordEnvelope stored(int n, const char* updatedAt, CaptureType type = CaptureType::task)
{
    LocalRecordEnvelope envelope;
    envelope.record = taskRecord(recordID(n), QStringLiteral("Record %1").arg(n));
    envelope.record.type = type;
    envelope.record.updatedAt = at(updatedAt);
    envelope.syncState = RecordSyncState::synchronized;
    return envelope;
}

std::vector<QString> titlesOf(const CloudRecordList& list)
{
    std::vector<QString> titles;
    for (const LocalRecordEnvelope& envelope : list)
        titles.push_back(envelope.record.title);
    return titles;
}

std::vector<QString> idsOf(const SharedList<NotionListItem>& rows)
{
    std::vector<QString> ids;
    for (const NotionListItem& row : rows)
        ids.push_back(row.id + QLatin1Char(' ') + row.title);
    return ids;
}

} // namespace

// A list made from the last one with the changed records shows what a list
// made from the whole store shows, order among equal times included, and
// so do the rows made from the last rows.
TEST(RecordListFollow, AListMadeFromTheLastOneShowsWhatTheWholeStoreShows)
{
    const std::vector<LocalRecordEnvelope> before = {
        stored(1, "2026-03-01T09:00:00Z"), stored(2, "2026-03-02T09:00:00Z", CaptureType::bookmark),
        stored(3, "2026-03-01T09:00:00Z"), stored(4, "2026-03-03T09:00:00Z"),
        stored(5, "2026-03-01T09:00:00Z", CaptureType::bookmark)};

    struct Case {
        const char* name;
        std::function<void(std::vector<LocalRecordEnvelope>&)> change;
        std::vector<int> changed;
        std::vector<int> removed;
    };
    const std::vector<Case> cases = {
        {"one record newer", [](auto& r) { r[0].record.updatedAt = at("2026-03-05T09:00:00Z"); r[0].record.title = "New"; },
         {1}, {}},
        {"one retitled at the same time as others", [](auto& r) { r[2].record.title = "Same time"; }, {3}, {}},
        {"a new record at a time others have",
         [](auto& r) { r.push_back(stored(6, "2026-03-01T09:00:00Z")); }, {6}, {}},
        {"a record deleted", [](auto& r) { r[3].record.deletedAt = at("2026-03-04T09:00:00Z"); }, {4}, {}},
        {"a record removed", [](auto& r) { r.erase(r.begin() + 1); }, {}, {2}},
        {"a task turned bookmark and another changed",
         [](auto& r) {
             r[0].record.type = CaptureType::bookmark;
             r[4].record.updatedAt = at("2026-03-09T09:00:00Z");
         },
         {1, 5}, {}},
        // More than a few at once are sorted apart and merged with the rest.
        {"a burst of new records among older ones, two of them changed",
         [](auto& r) {
             static const char* const times[] = {"2026-03-01T09:00:00Z", "2026-03-02T09:00:00Z", "2026-03-04T09:00:00Z",
                                                 "2026-02-27T09:00:00Z", "2026-03-03T09:00:00Z"};
             for (int n = 6; n < 26; ++n)
                 r.push_back(stored(n, times[n % 5], n % 3 == 0 ? CaptureType::bookmark : CaptureType::task));
             r[0].record.updatedAt = at("2026-03-02T09:00:00Z");
             r[2].record.title = "Same time";
         },
         {1, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CloudRecordList earlier = CloudRecordList::ofStored(before);
        CloudSync::RecordRows tasks(CaptureType::task);
        CloudSync::RecordRows bookmarks(CaptureType::bookmark);
        // A shown window holds the rows, sorted.
        const SharedList<NotionListItem> shownTasks = tasks.get(earlier);
        const SharedList<NotionListItem> shownBookmarks = bookmarks.get(earlier);
        LibraryState state;
        state.completionFilter = CompletionFilter::all;
        LibraryRows library;
        library.shown(shownTasks, state, CaptureType::task);

        std::vector<LocalRecordEnvelope> after = before;
        c.change(after);
        std::vector<LocalRecordEnvelope> changed;
        for (int n : c.changed)
            changed.push_back(*std::find_if(after.begin(), after.end(), [&](const auto& e) { return e.record.id == recordID(n); }));
        std::vector<QUuid> removed;
        for (int n : c.removed)
            removed.push_back(recordID(n));

        const CloudRecordList followed = earlier.updated(changed, removed);
        const CloudRecordList whole = CloudRecordList::ofStored(after);
        EXPECT_EQ(titlesOf(followed), titlesOf(whole));
        EXPECT_NE(followed.revision(), earlier.revision());
        // The rows say what they were made from, so the sorted rows follow
        // them without a full sort.
        const SharedList<NotionListItem> followedTasks = tasks.get(followed);
        ASSERT_NE(followedTasks.step(), nullptr);
        EXPECT_EQ(followedTasks.step()->from, shownTasks.revision());
        const quint64 sortsBefore = LibraryState::sortsMade();
        const SharedList<NotionListItem> sorted = library.shown(followedTasks, state, CaptureType::task);
        EXPECT_EQ(LibraryState::sortsMade(), sortsBefore);
        EXPECT_EQ(idsOf(sorted), idsOf(state.shown(CloudSync::RecordRows(CaptureType::task).get(whole).toVector(), CaptureType::task)));
        EXPECT_EQ(idsOf(tasks.get(followed)), idsOf(CloudSync::RecordRows(CaptureType::task).get(whole)));
        EXPECT_EQ(idsOf(bookmarks.get(followed)), idsOf(CloudSync::RecordRows(CaptureType::bookmark).get(whole)));
        // The earlier list is never changed.
        EXPECT_EQ(titlesOf(earlier), titlesOf(CloudRecordList::ofStored(before)));
        EXPECT_EQ(idsOf(shownTasks), idsOf(CloudSync::RecordRows(CaptureType::task).get(earlier)));
    }
}

// A whole store's list stands newest first, equal times in stored order,
// exactly as comparing the records' dates orders them: invalid times,
// offsets and local times included.
TEST(RecordListFollow, AWholeListStandsInTheOrderItsDatesCompareIn)
{
    const QDateTime base = at("2026-03-01T09:00:00Z");
    const std::vector<QDateTime> times = {
        base, base, QDateTime(), base.addSecs(-1), base.toOffsetFromUtc(3600), base.toLocalTime(),
        base.addMSecs(1), QDateTime(), base.addDays(-400).toOffsetFromUtc(-5 * 3600), base.addYears(-3000),
        base.addSecs(1).toLocalTime(), base.addDays(1), base.toOffsetFromUtc(-3600).addSecs(1)};
    RecordEnvelopes records;
    for (int n = 0; n < 400; ++n) {
        LocalRecordEnvelope envelope = stored(n + 1, "2026-03-01T09:00:00Z", n % 3 ? CaptureType::task : CaptureType::bookmark);
        envelope.record.updatedAt = times[std::size_t(n * 7 % int(times.size()))];
        if (n % 11 == 5)
            envelope.record.deletedAt = base;
        records.push_back(std::move(envelope));
    }
    // The stored orders a store has: as it happens (above), as records came
    // in (oldest first), oldest first but for two records of one time, and
    // already newest first.
    const auto dated = [&](std::vector<QDateTime> updated) {
        RecordEnvelopes made;
        for (std::size_t n = 0; n < updated.size(); ++n) {
            LocalRecordEnvelope envelope = stored(int(n) + 1, "2026-03-01T09:00:00Z");
            envelope.record.updatedAt = updated[n];
            made.push_back(std::move(envelope));
        }
        return made;
    };
    const std::vector<std::pair<const char*, RecordEnvelopes>> cases = {
        {"mixed", records},
        {"oldest first", dated({QDateTime(), base.addDays(-2), base.addSecs(-1).toOffsetFromUtc(3600), base, base.addMSecs(1),
                                base.addDays(1).toLocalTime()})},
        {"oldest first with a tie", dated({base.addDays(-2), base, base.toOffsetFromUtc(3600), base.addSecs(1)})},
        {"newest first", dated({base.addDays(1), base, base, base.addDays(-1), QDateTime(), QDateTime()})},
    };
    for (const auto& [name, given] : cases) {
        SCOPED_TRACE(name);
        std::vector<const LocalRecordEnvelope*> expected;
        for (const LocalRecordEnvelope& envelope : given)
            if (!envelope.record.deletedAt)
                expected.push_back(&envelope);
        std::stable_sort(expected.begin(), expected.end(),
                         [](const LocalRecordEnvelope* a, const LocalRecordEnvelope* b) { return updatedLater(*a, *b); });
        std::vector<QString> expectedTitles;
        for (const LocalRecordEnvelope* envelope : expected)
            expectedTitles.push_back(envelope->record.title);

        auto document = std::make_shared<AccountStoreDocument>();
        document->records = given;
        EXPECT_EQ(titlesOf(CloudRecordList(document)), expectedTitles);
        EXPECT_EQ(titlesOf(CloudRecordList::ofStored(given)), expectedTitles);
    }
}

// A new list of the same rows (a reload of the store) carries the sorted
// rows over though they are the earlier list's rows; the changes that follow
// are placed among them by what they touched, however many follow.
TEST(RecordListFollow, SortedRowsCarriedOverToAnEqualListFollowItsChanges)
{
    std::vector<LocalRecordEnvelope> records;
    for (int n = 1; n <= 6; ++n) {
        records.push_back(stored(n, n % 2 ? "2026-03-01T09:00:00Z" : "2026-03-02T09:00:00Z"));
        records.back().record.createdAt = at("2026-02-01T09:00:00Z").addDays(n); // no two rows tie
    }
    CloudSync::RecordRows tasks(CaptureType::task);
    LibraryState state;
    state.completionFilter = CompletionFilter::all;
    // By name: a change moves its row.
    state.setSortOrder(CaptureType::task, {{ItemComparator::Field::name, ItemComparator::Order::forward}});
    LibraryRows library;
    const SharedList<NotionListItem> first = tasks.get(CloudRecordList::ofStored(records));
    library.shown(first, state, CaptureType::task);

    // The reload: equal rows, other objects, and the view carries its rows over.
    CloudRecordList list = CloudRecordList::ofStored(records);
    SharedList<NotionListItem> held = tasks.get(list); // as the window holds its rows
    ASSERT_EQ(held, first);
    library.carryOver(first.revision(), held.revision());

    const std::vector<std::pair<int, const char*>> changes = {
        {2, "2026-03-05T09:00:00Z"}, {3, "2026-03-06T09:00:00Z"}, {5, "2026-03-07T09:00:00Z"}};
    for (const auto& [n, updatedAt] : changes) {
        SCOPED_TRACE(n);
        LocalRecordEnvelope& changed = records[std::size_t(n - 1)];
        changed.record.updatedAt = at(updatedAt);
        changed.record.title = QStringLiteral("%1 changed").arg(7 - n);
        list = list.updated({changed}, {});
        held = tasks.get(list);
        const SharedList<NotionListItem>& followed = held;
        const quint64 sortsBefore = LibraryState::sortsMade();
        const SharedList<NotionListItem> sorted = library.shown(followed, state, CaptureType::task);
        EXPECT_EQ(LibraryState::sortsMade(), sortsBefore) << "placed without a sort";
        const SharedList<NotionListItem> whole = CloudSync::RecordRows(CaptureType::task).get(CloudRecordList::ofStored(records));
        EXPECT_EQ(idsOf(sorted), idsOf(state.shown(whole.toVector(), CaptureType::task)));
    }
}

// Agent progress reads the task rows the window holds instead of making a
// text of every task's ID: they are the rows of that very list, only while
// a caller holds them, and say what the records do.
TEST(RecordListFollow, HeldTaskRowsStandForTheirListOnlyWhileHeld)
{
    std::vector<LocalRecordEnvelope> records = {
        stored(1, "2026-03-01T09:00:00Z"), stored(2, "2026-03-04T09:00:00Z", CaptureType::bookmark),
        stored(3, "2026-03-03T09:00:00Z"), stored(4, "2026-03-02T09:00:00Z"), stored(5, "2026-03-05T09:00:00Z")};
    records[0].record.progress = TaskProgress::working;
    records[2].record.progress = TaskProgress::completed;
    records[4].record.deletedAt = at("2026-03-06T09:00:00Z");
    const CloudRecordList list = CloudRecordList::ofStored(records);
    std::vector<std::pair<QString, TaskProgress>> tasks;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list.liveAt(i) && list.typeAt(i) == CaptureType::task)
            tasks.emplace_back(uuidText(list[i].record.id), list[i].record.progress);
    ASSERT_EQ(tasks.size(), 3u);

    CloudSync::RecordRows rows(CaptureType::task);
    EXPECT_FALSE(rows.held(list)) << "none made yet";
    {
        const SharedList<NotionListItem> shown = rows.get(list);
        const std::optional<SharedList<NotionListItem>> held = rows.held(list);
        ASSERT_TRUE(held);
        EXPECT_EQ(held->revision(), shown.revision());
        std::vector<std::pair<QString, TaskProgress>> fromRows;
        for (const NotionListItem& row : *held)
            fromRows.emplace_back(row.id, row.progress);
        EXPECT_EQ(fromRows, tasks);
        // Another list of the same records, and a list made from this one.
        EXPECT_FALSE(rows.held(CloudRecordList::ofStored(records)));
        EXPECT_FALSE(rows.held(list.updated({records[0]}, {})));
    }
    EXPECT_FALSE(rows.held(list)) << "the rows went with the last caller holding them";
}

// A burst of agents' creates reaches the list as a few hundred records at
// once. The rows follow it as they follow a single record: the rows of the
// records it left alone are the very rows shown before, and the sorted rows
// are placed without a sort. Past a fixed 64 records every row was made
// again and ten thousand sorted, for each list of the burst.
TEST(RecordListFollow, ABurstOfAFewHundredCreatesIsFollowedWithoutMakingEveryRowAgain)
{
    std::vector<LocalRecordEnvelope> records;
    for (int n = 1; n <= 1000; ++n) {
        records.push_back(stored(n, "2026-03-01T09:00:00Z", n % 4 == 0 ? CaptureType::bookmark : CaptureType::task));
        records.back().record.createdAt = at("2026-02-01T09:00:00Z").addSecs(n);
    }
    const CloudRecordList earlier = CloudRecordList::ofStored(records);
    CloudSync::RecordRows tasks(CaptureType::task);
    LibraryState state;
    const SharedList<NotionListItem> shownTasks = tasks.get(earlier);
    LibraryRows library;
    const SharedList<NotionListItem> shownSorted = library.shown(shownTasks, state, CaptureType::task);

    for (const int burst : {65, 180}) {
        SCOPED_TRACE(burst);
        std::vector<LocalRecordEnvelope> after = records;
        std::vector<LocalRecordEnvelope> created;
        for (int n = 0; n < burst; ++n) {
            created.push_back(stored(5000 + n, "2026-03-02T09:00:00Z"));
            created.back().record.createdAt = at("2026-03-02T09:00:00Z").addMSecs(n);
            after.push_back(created.back());
        }
        CloudSync::RecordRows following = tasks;
        LibraryRows sorting = library;
        const CloudRecordList followed = earlier.updated(created, {});
        const SharedList<NotionListItem> followedTasks = following.get(followed);
        ASSERT_NE(followedTasks.step(), nullptr) << "the rows were made again for every record";
        std::set<const NotionListItem*> shownRows;
        for (const NotionListItem& row : shownTasks)
            shownRows.insert(&row);
        std::size_t kept = 0;
        for (const NotionListItem& row : followedTasks)
            kept += shownRows.count(&row);
        EXPECT_EQ(kept, shownTasks.size());
        const quint64 sortsBefore = LibraryState::sortsMade();
        const SharedList<NotionListItem> sorted = sorting.shown(followedTasks, state, CaptureType::task);
        EXPECT_EQ(LibraryState::sortsMade(), sortsBefore) << "placed without a sort";
        const SharedList<NotionListItem> whole = CloudSync::RecordRows(CaptureType::task).get(CloudRecordList::ofStored(after));
        EXPECT_EQ(idsOf(sorted), idsOf(state.shown(whole.toVector(), CaptureType::task)));
        EXPECT_EQ(sorted.size(), shownSorted.size() + std::size_t(burst));
    }
}

// A notice that brings one record, with the records listed as a shown
// window lists them: one line appended to the journal, no write of the
// whole file, no copy of the document, and the list shows the record.
TEST(RecordListFollow, ANoticeWithTheWindowOpenAppendsOneLineAndCopiesNothing)
{
    QTemporaryDir dir;
    auto files = std::make_shared<CountingFileManager>();
    auto store = std::make_shared<AccountFileStore>(kAccount, dir.path(), files);
    AccountStoreDocument document = AccountStoreDocument::empty(kAccount, at("2026-02-01T08:00:00Z"));
    for (int n = 1; n <= 30; ++n)
        document.records.push_back(stored(n, "2026-02-01T08:00:00Z"));
    document.cursor.lastFullReconciliationAt = at("2026-02-01T08:00:00Z");
    runTask(store->save(std::move(document)));

    auto transport = std::make_shared<ScriptedCloudRecordTransport>();
    std::optional<CloudRecord> arriving;
    transport->answerPullsWith(arriving);
    CloudSyncService engine(store, transport, std::make_shared<FakeClock>(), std::make_shared<SequentialUUIDs>());

    // What the model does for a shown window: follow the store's changes.
    RecordsUpdate first = runTask(store->recordsSince(std::nullopt));
    CloudRecordList list = CloudRecordList::ofStored(std::move(first.records));
    quint64 revision = first.revision;
    CloudSync::RecordRows rows(CaptureType::task);
    SharedList<NotionListItem> shown = rows.get(list);
    const int writesBefore = files->wholeWrites;

    for (int n : {7, 31}) {
        SCOPED_TRACE(n);
        const int appendsBefore = files->appends;
        arriving = serverCopy(taskRecord(recordID(n), QStringLiteral("Arrived %1").arg(n)), n);
        runTask(engine.reconcile(false));
        RecordsUpdate update = runTask(store->recordsSince(revision));
        ASSERT_FALSE(update.whole);
        ASSERT_EQ(update.records.size(), 1u);
        list = list.updated(std::move(update.records), update.removed);
        revision = update.revision;
        shown = rows.get(list);

        EXPECT_EQ(files->appends - appendsBefore, 1);
        EXPECT_EQ(files->wholeWrites, writesBefore);
        EXPECT_EQ(store->documentCopies(), 0u);
        EXPECT_EQ(list.front().record.title, QStringLiteral("Arrived %1").arg(n));
        EXPECT_EQ(shown.front().title, QStringLiteral("Arrived %1").arg(n));
        EXPECT_EQ(list.size(), std::size_t(n == 31 ? 31 : 30));
    }
    // A store that reads the files sees the same records.
    store.reset();
    AccountFileStore reader(kAccount, dir.path());
    const AccountStoreDocument read = runTask(reader.load());
    EXPECT_EQ(read.records.size(), 31u);
    EXPECT_EQ(envelopeOf(read, recordID(7))->record.title, QStringLiteral("Arrived 7"));
    EXPECT_EQ(read.records.back().record.title, QStringLiteral("Arrived 31"));
}

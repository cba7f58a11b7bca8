/*
 * Runs the import of locally stored captures into an account's record store and checks what it
 * leaves there: records, queued create mutations and a receipt. A test fills the local store, runs
 * the import, then reads the account document back. The receipt carries a checksum of the
 * captures, and the tests show how it steers later runs: the same content does nothing, changed
 * content starts a new receipt, and an open receipt is picked up again. The checksum, its
 * canonical JSON and the fitting of oversized records are also tested on their own, without an
 * import.
 */
#include "sync_fixture.h"

#include "core/models/orlin_error.h"
#include "core/sync/legacy_capture_import.h"
#include "core/sync/record_limits.h"
#include "core/text/text.h"
#include "local_capture_store.h"

#include <QCryptographicHash>
#include <QRegularExpression>

using namespace tt;
using namespace tt::test;

namespace {

// Equal arguments give equal captures, so tests call this again to rebuild an expected value
// instead of keeping the first one. An empty title selects the default, so a capture with a blank
// title has to be set up by hand.
Capture capture(int n, QString title = {})
{
    Capture c;
    // The number fills the first UUID field: capture(1) gets c0000001-0000-0000-0000-000000000000.
    // Different numbers therefore never share an id.
    c.id = QUuid(0xC0000000u + uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    c.title = title.isEmpty() ? QStringLiteral("Capture %1").arg(n) : std::move(title);
    c.body = QStringLiteral("Body %1").arg(n);
    c.type = CaptureType::task;
    c.source = SourceContext{QStringLiteral("Firefox"), QStringLiteral("org.mozilla.firefox"), 42,
                             Url::parse(QStringLiteral("https://example.com/page"))};
    // The capital letter matters: the imported record is expected to hold "work", which shows that
    // the import normalises tags.
    c.tags = QStringList{QStringLiteral("Work")};
    c.labels = std::vector<RecordLabel>{RecordLabel::work};
    // The offset keeps timestamps distinct and on whole seconds. The golden JSON relies on it:
    // capture(7) is created at 08:00:07.
    c.createdAt = at("2026-01-10T08:00:00Z").addSecs(n);
    c.updatedAt = at("2026-01-11T08:00:00Z").addSecs(n);
    return c;
}

// Member order counts here, because migration is initialised from local and service and so has to
// be declared after them.
struct Import : SyncFixture {
    std::shared_ptr<LocalCaptureStore> local = std::make_shared<LocalCaptureStore>();
    std::shared_ptr<CloudRecordService> service = std::make_shared<CloudRecordService>(repository, clock, uuids);
    LegacyAccountMigration migration{local, repository, service, clock};

    void setCaptures(std::vector<Capture> captures)
    {
        // Replaces the whole local content, so a second call describes a new state of the store
        // rather than adding to the old one.
        local->document.captures = std::move(captures);
    }
};

} // namespace

TEST_F(Import, emptyLocalStoreImportsNothing)
{
    EXPECT_EQ(runTask(migration.availableRecordCount()), 0);
    EXPECT_EQ(runTask(migration.importRecords()), 0);
    // With no captures the import does not even open a receipt, so the account document shows no
    // sign of the run.
    EXPECT_FALSE(document().migrationReceipt);
}

TEST_F(Import, importsEveryCaptureOnceUnderAReceipt)
{
    setCaptures({capture(1), capture(2)});
    EXPECT_EQ(runTask(migration.availableRecordCount()), 2);
    // Read before the import so that startedAt can be compared exactly, while completedAt is only
    // bounded from below.
    const QDateTime start = clock->now();
    EXPECT_EQ(runTask(migration.importRecords()), 2);

    AccountStoreDocument d = document();
    ASSERT_TRUE(d.migrationReceipt);
    EXPECT_EQ(d.migrationReceipt->accountID, kAccount);
    EXPECT_EQ(d.migrationReceipt->recordCount, 2);
    EXPECT_EQ(d.migrationReceipt->startedAt, start);
    ASSERT_TRUE(d.migrationReceipt->completedAt);
    EXPECT_GE(*d.migrationReceipt->completedAt, d.migrationReceipt->startedAt);
    // The checksum covers the local captures, not the records made from them: it matches the
    // originals although tags and application name differ in the account.
    EXPECT_EQ(d.migrationReceipt->sourceChecksum, LegacyAccountMigration::checksum({capture(1), capture(2)}));
    ASSERT_EQ(d.records.size(), 2u);
    for (int n : {1, 2}) {
        const LocalRecordEnvelope* envelope = envelopeOf(d, capture(n).id);
        ASSERT_TRUE(envelope);
        EXPECT_EQ(envelope->record.ownerID, kAccount);
        EXPECT_EQ(envelope->record.title, capture(n).title);
        EXPECT_EQ(envelope->record.tags, QStringList{QStringLiteral("work")});
        EXPECT_EQ(envelope->record.source.applicationName, QStringLiteral("Web"));
        const auto queued = mutationsOf(d, capture(n).id);
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].operation, RecordMutationOperation::create);
    }

    // The same content again: nothing to do, nothing written.
    const auto saves = repository->writeCount();
    EXPECT_EQ(runTask(migration.importRecords()), 0);
    EXPECT_EQ(repository->writeCount(), saves);
    EXPECT_EQ(document(), d);
    // The available count is that of the local captures, not of those still to be imported, so it
    // stays at 2 after a complete import.
    EXPECT_EQ(runTask(migration.availableRecordCount()), 2);
    // The local store is only read.
    EXPECT_EQ(runTask(local->load()).captures.size(), 2u);
}

TEST_F(Import, checksumFollowsContentNotOrder)
{
    Capture a = capture(1);
    Capture b = capture(2);
    const QString original = LegacyAccountMigration::checksum({a, b});
    EXPECT_EQ(original.size(), 64);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(original).hasMatch());
    EXPECT_EQ(LegacyAccountMigration::checksum({b, a}), original);

    Capture retitled = b;
    retitled.title = QStringLiteral("Other");
    EXPECT_NE(LegacyAccountMigration::checksum({a, retitled}), original);
    Capture attempted = b;
    // A delivery attempt counts as content, even when title, body and dates are unchanged.
    attempted.attempts.push_back(DeliveryAttempt{QUuid(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), at("2026-01-12T00:00:00Z"), std::nullopt,
                                                 DeliveryOutcome::ambiguous, std::nullopt, std::nullopt});
    EXPECT_NE(LegacyAccountMigration::checksum({a, attempted}), original);
    // Dates count to the whole second only.
    Capture fraction = b;
    // capture(2) was updated at 08:00:02.000, so this moves it to 08:00:02.400, still within the
    // same second.
    fraction.updatedAt = fraction.updatedAt.addMSecs(400);
    EXPECT_EQ(LegacyAccountMigration::checksum({a, fraction}), original);
}

// Pins the canonical bytes and their digest: a change here would make every
// completed import look like one of other content and import everything again.
TEST_F(Import, goldenDigest)
{
    Capture c;
    // This id sorts after that of d, yet c is passed first. The expected JSON starts with d, which
    // pins the ordering by id.
    c.id = uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
    c.title = QStringLiteral("Caf\u00e9 \"quoted\"");
    c.body = QStringLiteral("line one\nline two\ttab");
    c.type = CaptureType::bookmark;
    c.source = SourceContext{QStringLiteral("Firefox"), std::nullopt, std::nullopt, Url::parse(QStringLiteral("https://example.com/a/b"))};
    c.tags = QStringList{QStringLiteral("read")};
    c.labels = std::vector<RecordLabel>{RecordLabel::personal};
    // The 678 milliseconds show that seconds are cut, not rounded: the expected text says
    // 03:04:05.
    c.createdAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    c.updatedAt = at("2026-01-02T03:04:06Z");
    c.delivery = DeliveryState::delivered;
    c.remotePageID = QStringLiteral("abc");
    Capture d = capture(7);
    d.id = uuid("00000000-0000-0000-0000-0000000000AA");
    // Missing and empty differ in the JSON: unset labels leave out their key, while cleared tags
    // are written as an empty array.
    d.labels.reset();
    d.tags.clear();
    d.source = SourceContext{QStringLiteral("Notes"), std::nullopt, std::nullopt, std::nullopt};

    // The form has sorted keys, no spaces between tokens, upper-case ids, slashes escaped as \/
    // and raw UTF-8. The last piece is an ordinary literal because \xc3\xa9 must become two bytes,
    // which a raw string would not do.
    const QByteArray expected =
        R"([{"attempts":[],"body":"Body 7","createdAt":"2026-01-10T08:00:07Z","delivery":"pending","id":"00000000-0000-0000-0000-0000000000AA",)"
        R"("source":{"applicationName":"Notes"},"tags":[],"title":"Capture 7","type":"task","updatedAt":"2026-01-11T08:00:07Z"},)"
        R"({"attempts":[],"body":"line one\nline two\ttab","createdAt":"2026-01-02T03:04:05Z","delivery":"delivered",)"
        R"("id":"0F8FAD5B-D9CB-469F-A165-70867728950E","labels":["Personal"],"remotePageID":"abc",)"
        R"("source":{"applicationName":"Firefox","sourceURL":"https:\/\/example.com\/a\/b"},"tags":["read"],)"
        "\"title\":\"Caf\xc3\xa9 \\\"quoted\\\"\",\"type\":\"bookmark\",\"updatedAt\":\"2026-01-02T03:04:06Z\"}]";
    EXPECT_EQ(LegacyAccountMigration::canonicalCapturesJson({c, d}), expected);
    EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex()),
              LegacyAccountMigration::checksum({c, d}));
    EXPECT_EQ(LegacyAccountMigration::checksum({c, d}), QStringLiteral("c36df88e49460479e36afd91205b465c954b39c5e6e2e4a9390b4cead0713c38"));
}

TEST_F(Import, changedContentImportsAgainWithoutOverwritingAccountRecords)
{
    setCaptures({capture(1), capture(2)});
    ASSERT_EQ(runTask(migration.importRecords()), 2);
    const QString firstChecksum = document().migrationReceipt->sourceChecksum;

    // In the account, record 1 was edited and record 2 deleted since.
    CloudRecord edited = envelopeOf(document(), capture(1).id)->record;
    edited.title = QStringLiteral("Edited in the account");
    runTask(service->save(edited));
    runTask(service->deleteRecord(capture(2).id));
    // Copied rather than kept as a pointer, so the state before the second import is still there
    // to compare with.
    const LocalRecordEnvelope editedEnvelope = *envelopeOf(document(), capture(1).id);
    const LocalRecordEnvelope tombstone = *envelopeOf(document(), capture(2).id);

    // The local store changed: a retitled capture and a new one.
    advance(100);
    // One capture for each situation: 3 is unknown to the account, 1 exists there in edited form,
    // 2 exists only as a tombstone. Captures are matched by id and a tombstone counts as present,
    // so only 3 is created and the deleted record does not return.
    setCaptures({capture(3), capture(1, QStringLiteral("Retitled locally")), capture(2)});
    EXPECT_EQ(runTask(migration.importRecords()), 1);

    const AccountStoreDocument d = document();
    EXPECT_NE(d.migrationReceipt->sourceChecksum, firstChecksum);
    // The receipt counts the captures in the local store, here 3, whereas importRecords() returned
    // only the 1 it created.
    EXPECT_EQ(d.migrationReceipt->recordCount, 3);
    EXPECT_EQ(d.migrationReceipt->startedAt, clock->now());
    EXPECT_TRUE(d.migrationReceipt->completedAt);
    EXPECT_EQ(*envelopeOf(d, capture(1).id), editedEnvelope);
    EXPECT_EQ(*envelopeOf(d, capture(2).id), tombstone);
    ASSERT_TRUE(envelopeOf(d, capture(3).id));
    EXPECT_EQ(d.records.size(), 3u);
}

TEST_F(Import, unfinishedReceiptResumes)
{
    setCaptures({capture(1), capture(2), capture(3)});
    // The second save fails: the first record stays, the receipt stays open.
    repository->failWrite(CommercialError::accountStoreCorrupted(), 2); // after the receipt and record 1
    EXPECT_EQ(commercialFailure(migration.importRecords()), CommercialError::Case::accountStoreCorrupted);
    AccountStoreDocument d = document();
    ASSERT_TRUE(d.migrationReceipt);
    EXPECT_FALSE(d.migrationReceipt->completedAt);
    // Records are written one at a time, so a failure does not roll back those already saved.
    EXPECT_EQ(d.records.size(), 1u);

    // Record 1 is found in the account and skipped, which leaves 2 to create and to count.
    EXPECT_EQ(runTask(migration.importRecords()), 2);
    d = document();
    EXPECT_TRUE(d.migrationReceipt->completedAt);
    EXPECT_EQ(d.records.size(), 3u);
    // One mutation per record: resuming did not queue record 1 a second time.
    EXPECT_EQ(d.pendingMutations.size(), 3u);
}

TEST_F(Import, captureBeyondTheLimitsIsFittedAndDoesNotBlockTheRest)
{
    const QString longTitle = QString(600, QLatin1Char('T'));
    setCaptures({capture(1, longTitle), capture(2), capture(3)});
    EXPECT_EQ(runTask(migration.importRecords()), 3);
    const AccountStoreDocument d = document();
    EXPECT_TRUE(d.migrationReceipt->completedAt);
    const LocalRecordEnvelope* fitted = envelopeOf(d, capture(1).id);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->record.title, QString(500, QLatin1Char('T')));
    // The title is cut to 500 characters, but the full 600 go in front of the body, parted by a
    // blank line, so no text is lost.
    EXPECT_EQ(fitted->record.body, longTitle + QStringLiteral("\n\nBody 1"));
    EXPECT_TRUE(envelopeOf(d, capture(3).id));
}

TEST_F(Import, fittingToTheLimits)
{
    // Two-digit padding gives t00, t01 and so on. tags(50) is thus exactly the start of tags(53),
    // and the overflow is t50 to t52.
    const auto tags = [](int count) {
        QStringList list;
        for (int i = 0; i < count; ++i) {
            list << QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0'));
        }
        return list;
    };
    // One row of the table: given alters a fresh record, expect examines the fitted result.
    struct Case {
        const char* what;
        std::function<void(CloudRecord&)> given;
        std::function<void(const CloudRecord&)> expect;
    };
    const std::vector<Case> cases{
        {"within the limits: unchanged", [](CloudRecord&) {}, [](const CloudRecord& r) { EXPECT_EQ(r.title, QStringLiteral("Write the report")); }},
        {"blank title: first line of the body",
         [](CloudRecord& r) {
             r.title = {};
             // The leading empty line is skipped and the chosen line trimmed for the title, while
             // the body keeps its whitespace.
             r.body = QStringLiteral("\n  First line  \nsecond");
         },
         [](const CloudRecord& r) {
             EXPECT_EQ(r.title, QStringLiteral("First line"));
             EXPECT_EQ(r.body, QStringLiteral("\n  First line  \nsecond"));
         }},
        {"blank title and body: the source address",
         [](CloudRecord& r) {
             r.title = {};
             r.body = Utf8Text();
         },
         [](const CloudRecord& r) { EXPECT_EQ(r.title, QStringLiteral("https://example.com/a")); }},
        {"nothing at all: the type's name",
         [](CloudRecord& r) {
             r.title = {};
             r.body = Utf8Text();
             // Without an address the last fallback applies. The application name "None" is not
             // used as a title.
             r.source = SourceContext{QStringLiteral("None"), std::nullopt, std::nullopt, std::nullopt};
         },
         [](const CloudRecord& r) { EXPECT_EQ(r.title, QStringLiteral("Task")); }},
        {"long title with empty body",
         [](CloudRecord& r) {
             r.title = QString(501, QLatin1Char('x'));
             r.body = Utf8Text();
         },
         [](const CloudRecord& r) {
             EXPECT_EQ(r.title, QString(500, QLatin1Char('x')));
             // With no body to follow, the full title stands alone, without the blank line as
             // separator.
             EXPECT_EQ(r.body, QString(501, QLatin1Char('x')));
         }},
        {"too many tags: the rest at the end of the body",
         [&](CloudRecord& r) { r.tags = tags(53); },
         [&](const CloudRecord& r) {
             EXPECT_EQ(r.tags, tags(50));
             EXPECT_EQ(r.body, QStringLiteral("notes\n\nt50, t51, t52"));
         }},
        {"long body: cut to the limit",
         [](CloudRecord& r) { r.body = QString(100005, QLatin1Char('b')); },
         [](const CloudRecord& r) { EXPECT_EQ(r.body, QString(100000, QLatin1Char('b'))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CloudRecord record = taskRecord(recordID(1));
        c.given(record);
        const CloudRecord fitted = LegacyAccountMigration::fittedToRecordLimits(record);
        c.expect(fitted);
        // Checked for every row, so text moved into the body must not break a limit in turn.
        EXPECT_TRUE(record_limits::fits(fitted));
    }
}

TEST_F(Import, loadFailuresPassThroughAndWriteNothing)
{
    setCaptures({capture(1)});
    local->loadFailures.pushError(OrlinError::storeCorrupted());
    try {
        runTask(migration.importRecords());
        // Reached only when the import returns without throwing. An error of the local store
        // arrives as OrlinError, not turned into a CommercialError.
        FAIL();
    } catch (const OrlinError& error) {
        EXPECT_EQ(error.kind(), OrlinError::Case::storeCorrupted);
    }
    EXPECT_EQ(repository->writeCount(), 0);

    // The account document does not load: no receipt, no record.
    repository->failNextLoad(CommercialError::accountStoreCorrupted());
    EXPECT_EQ(commercialFailure(migration.importRecords()), CommercialError::Case::accountStoreCorrupted);
    EXPECT_EQ(repository->writeCount(), 0);

    // The receipt cannot be written: no record is saved, the earlier receipt stays.
    LegacyMigrationReceipt earlier;
    earlier.accountID = kAccount;
    earlier.sourceChecksum = QString(64, QLatin1Char('0'));
    earlier.startedAt = at("2026-01-01T00:00:00Z");
    // Differs from the single capture in the local store, so a replaced receipt would be noticed.
    earlier.recordCount = 9;
    edit([&](AccountStoreDocument& d) { d.migrationReceipt = earlier; });
    repository->failWrite(CommercialError::accountStoreCorrupted());
    EXPECT_EQ(commercialFailure(migration.importRecords()), CommercialError::Case::accountStoreCorrupted);
    EXPECT_EQ(document().migrationReceipt, earlier);
    // The receipt is written before the first record, so when that write fails no record has been
    // saved.
    EXPECT_TRUE(document().records.empty());
}

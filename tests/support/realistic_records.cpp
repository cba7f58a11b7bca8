/*
 * Builds large test documents from a fixed random seed and the record's index. The index decides
 * by remainders which kind, state and optional fields a record gets, while the generator supplies
 * the text and the ids. Both public builders go through record(), one wrapping the result in sync
 * state and the other turning it into a capture with delivery attempts. The generator is shared by
 * reference, so adding, removing or reordering a draw changes all that is drawn after it.
 */
#include "support/realistic_records.h"

#include <QRandomGenerator>

#include <iterator>

namespace tt::test {

namespace {

const char16_t* const kWords[] = {u"review",   u"quarterly", u"budget",  u"draft",    u"meeting",  u"notes",
                                  u"follow",   u"up",        u"with",    u"design",   u"team",     u"about",
                                  u"release",  u"plan",      u"invoice", u"customer", u"feedback", u"roadmap",
                                  u"café",     u"naïve",     u"résumé",  u"—",        u"deadline", u"migration",
                                  u"📌",       u"schedule",  u"archive", u"report",   u"sync",     u"\"weekly\""};

// Adds random words until the text is long enough, then cuts it to exactly `length` UTF-16 units,
// often in the middle of a word. About one separator in twelve is a line break. A length of 0
// gives an empty string.
QString words(QRandomGenerator& random, int length)
{
    QString text;
    // The last word can overshoot by at most 9 units, so 16 spare ones avoid a reallocation before
    // the cut.
    text.reserve(length + 16);
    while (text.size() < length) {
        if (!text.isEmpty()) {
            text += random.bounded(12) == 0 ? u'\n' : u' ';
        }
        text += QString::fromUtf16(kWords[random.bounded(int(std::size(kWords)))]);
    }
    text.truncate(length);
    // The pin emoji takes two units, and a cut between them would leave text that is not valid
    // UTF-16. Replacing the half, not dropping it, keeps the exact length.
    if (!text.isEmpty() && text.back().isHighSurrogate()) {
        text.back() = u'x'; // never half a surrogate pair
    }
    return text;
}

// A name-based id made from the next random number: the same seed gives the same ids on every run,
// which QUuid::createUuid() would not.
QUuid uuid(QRandomGenerator& random)
{
    return QUuid::createUuidV5(QUuid("{3b4a1c2d-0000-4000-8000-000000000000}"), QString::number(random.generate64()));
}

QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// Every third index comes from Slack and the others from Firefox. Index 100, for example, gives
// Firefox, process 1100 and a URL ending in "item-3", since 100 % 97 is 3.
SourceContext source(int index)
{
    SourceContext s;
    s.applicationName = index % 3 == 0 ? QStringLiteral("Slack") : QStringLiteral("Firefox");
    s.bundleIdentifier = index % 3 == 0 ? QStringLiteral("com.tinyspeck.slackmacgap") : QStringLiteral("org.mozilla.firefox");
    s.processIdentifier = 1000 + index % 5000;
    s.sourceURL = Url::parse(index % 3 == 0
                                 ? QStringLiteral("https://team.slack.com/archives/C0123ABCD/p%1").arg(1700000000000000 + index)
                                 : QStringLiteral("https://docs.example.com/projects/%1/notes?tab=activity#item-%2").arg(index).arg(index % 97));
    return s;
}

// Builds one record from its index and the next draws: id, then title, then body. The index is
// widened before the multiplication because the product would pass the range of a 32-bit int from
// index 594,377 on.
CloudRecord record(QRandomGenerator& random, int index)
{
    // An hour apart from the start of 2019: 50,000 records end in 2024, all
    // of them in the past as a real account's are.
    const QDateTime created = at(1546300800 + qint64(index) * 3613);
    CloudRecord r;
    r.id = uuid(random);
    r.ownerID = realisticAccount();
    // The remainders combine: index 4 is a completed task, while index 20 is divisible by both 4
    // and 5 and so is a bookmark, which gets no due date, priority or progress here.
    r.type = index % 5 == 0 ? CaptureType::bookmark : CaptureType::task;
    r.title = words(random, 60);
    r.body = words(random, 500);
    r.source = source(index);
    if (r.type == CaptureType::task) {
        r.dueDate = created.addDays(7);
        r.priority = TaskPriority(index % 3);
        r.progress = index % 4 == 0 ? TaskProgress::completed : TaskProgress::notStarted;
    }
    r.tags = index % 2 == 0 ? QStringList{QStringLiteral("planning"), QStringLiteral("q3")} : QStringList{QStringLiteral("inbox")};
    r.labels = index % 2 == 0 ? std::vector<RecordLabel>{RecordLabel::work}
                              : std::vector<RecordLabel>{RecordLabel::personal, RecordLabel::work};
    // Derived from the progress, so that the flag, the progress and the completion time below
    // agree.
    r.done = r.progress == TaskProgress::completed;
    r.aiAssisted = index % 7 == 0;
    if (*r.done) {
        r.completedAt = created.addDays(2);
    }
    r.createdAt = created;
    r.updatedAt = created.addSecs(600);
    r.version = 1 + index % 9;
    // One record in ten has no Notion page. For the others the index fills 16 hexadecimal digits
    // after the fixed 16, which gives an id of 32 digits that is unique to the index.
    if (index % 10 != 9) {
        r.notionPageID = QStringLiteral("1f2e3d4c5b6a7988%1").arg(index, 16, 16, QLatin1Char('0'));
        r.notionPageURL = Url::parse(QStringLiteral("https://www.notion.so/Review-") + *r.notionPageID);
    }
    return r;
}

} // namespace

// Created on the first call and kept until the program ends, so callers may hold on to the
// reference.
const QUuid& realisticAccount()
{
    static const QUuid account("{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}");
    return account;
}

// For 1,000 records this gives 20 pending mutations (indexes 7, 57, 107 and so on) and 2 conflicts
// (123 and 623). No record has both, because an index that leaves 123 when divided by 500 leaves
// 23 when divided by 50, never 7.
AccountStoreDocument realisticAccountDocument(int records)
{
    QRandomGenerator random(20260301);
    AccountStoreDocument document = AccountStoreDocument::empty(realisticAccount(), at(1767225600));
    // The count must not be negative: the cast would turn it into a huge size.
    document.records.reserve(size_t(records));
    for (int i = 0; i < records; ++i) {
        LocalRecordEnvelope envelope;
        envelope.record = record(random, i);
        // Set for pending records too, and equal to the mutation's base version below, so a
        // pending change starts from the version the server is said to hold.
        envelope.serverVersion = envelope.record.version;
        envelope.syncState = i % 50 == 7 ? RecordSyncState::pending : RecordSyncState::synchronized;
        envelope.lastSyncedAt = envelope.record.createdAt.addSecs(900);
        if (i % 50 == 7) {
            envelope.safeError = QStringLiteral("The service could not be reached.");
            PendingMutation mutation;
            mutation.id = uuid(random);
            mutation.ownerID = realisticAccount();
            mutation.recordID = envelope.record.id;
            mutation.operation = RecordMutationOperation::update;
            mutation.baseVersion = envelope.record.version;
            mutation.record = envelope.record;
            mutation.createdAt = envelope.record.updatedAt;
            mutation.attemptCount = 2;
            mutation.nextAttemptAt = envelope.record.updatedAt.addSecs(120);
            document.pendingMutations.push_back(std::move(mutation));
        }
        if (i % 500 == 123) {
            SynchronizationConflict conflict;
            conflict.id = uuid(random);
            conflict.recordID = envelope.record.id;
            conflict.localCandidate = envelope.record;
            // The two sides differ only in the title: 60 characters locally, 40 newly drawn ones
            // on the server.
            conflict.serverCandidate = envelope.record;
            conflict.serverCandidate.title = words(random, 40);
            conflict.detectedAt = envelope.record.updatedAt.addSecs(60);
            document.conflicts.push_back(std::move(conflict));
        }
        // Has to come last, since the move empties the envelope that the mutation and the conflict
        // copy from.
        document.records.push_back(std::move(envelope));
    }
    // The start of 2026. Up to about 61,000 records, all update times lie before this cursor; a
    // larger document would hold records newer than it.
    document.cursor.changedAt = at(1767225600);
    if (!document.records.empty()) {
        document.cursor.recordID = document.records.back().id();
    }
    document.cursor.lastFullReconciliationAt = at(1767200000);
    document.integrations.notion = IntegrationConnectionState::connected;
    document.aiPreference.activeProvider = AIProviderKind::codex;
    document.aiPreference.workspacePath = QStringLiteral("/home/user/projects/tacktrove");
    document.migrationReceipt = LegacyMigrationReceipt{realisticAccount(), QString(64, QLatin1Char('a')), at(1767100000),
                                                       at(1767100042), qint64(records)};
    return document;
}

// Uses a seed of its own. Every fourth capture, starting with the first, is failed and its
// attempts carry a 503; the rest are delivered.
StoreDocument realisticCaptureDocument(int captures)
{
    QRandomGenerator random(20260302);
    StoreDocument document;
    for (int i = 0; i < captures; ++i) {
        Capture c = record(random, i).capture();
        c.delivery = i % 4 == 0 ? DeliveryState::failed : DeliveryState::delivered;
        DeliveryAttempt attempt;
        attempt.id = uuid(random);
        attempt.startedAt = c.createdAt.addSecs(1);
        attempt.finishedAt = c.createdAt.addSecs(2);
        attempt.outcome = i % 4 == 0 ? DeliveryOutcome::retryableFailure : DeliveryOutcome::delivered;
        if (i % 4 == 0) {
            attempt.statusCode = 503;
            attempt.safeMessage = QStringLiteral("Notion is not available right now.");
        }
        c.attempts = {attempt, attempt};
        // Both attempts are copies of one, so the first gets a new id to keep the two distinct.
        c.attempts[0].id = uuid(random);
        document.captures.push_back(std::move(c));
    }
    NotionPropertyMap map;
    map.name = NotionPropertyReference{QStringLiteral("title"), QStringLiteral("Name")};
    map.source = NotionPropertyReference{QStringLiteral("src%3A"), QStringLiteral("Source")};
    map.dueDate = NotionPropertyReference{QStringLiteral("due"), QStringLiteral("Due")};
    DestinationConfiguration tasks{QStringLiteral("db-tasks"), QStringLiteral("ds-tasks"), QStringLiteral("Tasks"), map,
                                   at(1767000000), QStringLiteral("2025-09-03")};
    DestinationConfiguration bookmarks = tasks;
    bookmarks.databaseID = QStringLiteral("db-bookmarks");
    bookmarks.dataSourceName = QStringLiteral("Bookmarks");
    document.destinations = DestinationSet{QStringLiteral("parent-page"), tasks, bookmarks, at(1767000000), QStringLiteral("2025-09-03")};
    return document;
}

} // namespace tt::test

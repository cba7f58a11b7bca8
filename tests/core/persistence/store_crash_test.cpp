#include "core/persistence/account_file_store.h"
#include "core/persistence/file_capture_store.h"
#include "core/sync/cloud_record_service.h"
#include "support/run_task.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <map>

using namespace tt;
using tt::test::runTask;

namespace {

const QUuid kAccount("{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}");
constexpr int kRounds = 50;
constexpr int kSlots = 50;

// Starts the child, lets it save for a random moment, kills it with SIGKILL
// and returns the sequence numbers of the saves it reported as returned.
struct Acknowledged {
    qint64 sequence;
    QByteArray kind;
};

std::vector<Acknowledged> runAndKillTelling(const QString& mode, const QString& path, qint64 first, QRandomGenerator& random,
                                           int longestWaitMicroseconds = 25000)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QStringLiteral(TT_STORE_CRASH_CHILD), {mode, path, QString::number(first)});
    EXPECT_TRUE(child.waitForStarted(10000));
    // Wait until the store is loaded; the kill then falls anywhere in the
    // saves that follow, the first one included (the one that meets what the
    // previous kill left behind).
    QByteArray out;
    while (!out.contains("ready\n") && child.state() == QProcess::Running) {
        child.waitForReadyRead(10000);
        out += child.readAllStandardOutput();
    }
    QThread::usleep(random.bounded(longestWaitMicroseconds));
    child.kill(); // SIGKILL
    child.waitForFinished(10000);
    out += child.readAllStandardOutput();
    // A kill in the middle of an append leaves a line cut short, which the
    // next load keeps aside and says so: the one line the child may write.
    QByteArrayList complaints = child.readAllStandardError().split('\n');
    complaints.removeIf([](const QByteArray& line) { return line.isEmpty() || line.contains("as it was cut short"); });
    EXPECT_TRUE(complaints.isEmpty()) << complaints.join('\n').toStdString();

    std::vector<Acknowledged> saved;
    for (const QByteArray& line : out.split('\n')) {
        // Only whole lines count: the kill may have cut the last one short.
        if (line.startsWith("saved ") && out.contains(line + '\n')) {
            const QList<QByteArray> words = line.split(' ');
            saved.push_back({words.value(1).toLongLong(), words.value(2)});
        }
    }
    return saved;
}

std::vector<qint64> runAndKill(const QString& mode, const QString& path, qint64 first, QRandomGenerator& random)
{
    std::vector<qint64> saved;
    for (const Acknowledged& a : runAndKillTelling(mode, path, first, random)) {
        saved.push_back(a.sequence);
    }
    return saved;
}

qint64 sequenceOfTitle(const QString& title)
{
    return title.section(' ', 1).toLongLong();
}

// The temporary files in a folder, which a kill during a save leaves behind
// until the store next loads.
QStringList temporaryFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".*.tmp-*")}, QDir::Files | QDir::Hidden);
}

} // namespace

TEST(StoreCrashTest, EveryReturnedCaptureSaveSurvivesAKill)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Orlin/orlin-store.json");
    QRandomGenerator random(20260301);
    std::map<int, qint64> lastSavedInSlot;
    qint64 next = 0;
    int totalSaves = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::vector<qint64> saved = runAndKill("capture", path, next, random);
        for (qint64 n : saved) {
            lastSavedInSlot[int(n % kSlots)] = n;
            next = std::max(next, n + 2); // past a save that may have landed unreported
        }
        totalSaves += int(saved.size());

        FileCaptureStore store(path);
        const StoreDocument doc = runTask(store.load()); // throws if neither file is usable
        EXPECT_TRUE(temporaryFiles(QFileInfo(path).path()).isEmpty()) << temporaryFiles(QFileInfo(path).path()).join(' ').toStdString();
        std::map<int, qint64> stored;
        for (const Capture& c : doc.captures) {
            const qint64 n = sequenceOfTitle(c.title);
            stored[int(n % kSlots)] = n;
        }
        for (const auto& [slot, n] : lastSavedInSlot) {
            ASSERT_TRUE(stored.count(slot)) << "slot " << slot << " lost";
            EXPECT_GE(stored[slot], n) << "slot " << slot << " went back";
        }
    }
    std::printf("%d saves returned over %d kills\n", totalSaves, kRounds);
}

TEST(StoreCrashTest, EveryReturnedAccountSaveSurvivesAKill)
{
    QTemporaryDir dir;
    QRandomGenerator random(20260302);
    qint64 lastSaved = -1;
    qint64 next = 0;
    int totalSaves = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::vector<qint64> saved = runAndKill("account", dir.filePath("root"), next, random);
        for (qint64 n : saved) {
            lastSaved = std::max(lastSaved, n);
            next = std::max(next, n + 2);
        }
        totalSaves += int(saved.size());

        AccountFileStore store(kAccount, dir.filePath("root"));
        const AccountStoreDocument doc = runTask(store.load());
        const QString folder = QFileInfo(store.fileURL()).path();
        EXPECT_TRUE(temporaryFiles(folder).isEmpty()) << temporaryFiles(folder).join(' ').toStdString();
        if (lastSaved >= 0) {
            ASSERT_TRUE(doc.aiPreference.workspacePath.has_value());
            EXPECT_GE(doc.aiPreference.workspacePath->section('/', 2).toLongLong(), lastSaved);
        }
    }
    std::printf("%d saves returned over %d kills\n", totalSaves, kRounds);
}

// The child's local changes (captures, edits, Done, linked pages, deletions)
// are appended to the store's journal and folded now and then; a kill at any
// moment of either must keep every change the record service acknowledged,
// with its queued mutation. Bounded by a number of kills and by time.
TEST(StoreCrashTest, EveryAcknowledgedLocalChangeSurvivesAKill)
{
    constexpr int kMaxKills = 1000;
    constexpr qint64 kEpoch = 1772357400;
    const auto sequenceOf = [](const QDateTime& time) { return time.toSecsSinceEpoch() - kEpoch; };
    QTemporaryDir dir;
    QRandomGenerator random(20260303);
    std::map<int, Acknowledged> lastInSlot;
    qint64 next = 0;
    int totalSaves = 0;
    int kills = 0;
    const QDeadlineTimer budget(60000);
    for (; kills < kMaxKills && (kills < 20 || !budget.hasExpired()); ++kills) {
        SCOPED_TRACE(kills);
        // The next run starts past a change that may have landed unreported
        // (the first one included), so that no two changes share a number.
        qint64 after = next + 1;
        for (const Acknowledged& a : runAndKillTelling("records", dir.filePath("root"), next, random, 60000)) {
            lastInSlot[int(a.sequence % kSlots)] = a;
            after = std::max(after, a.sequence + 2);
            ++totalSaves;
        }
        next = after;

        AccountFileStore store(kAccount, dir.filePath("root"));
        const AccountStoreDocument doc = runTask(store.load());
        const QString folder = QFileInfo(store.fileURL()).path();
        EXPECT_TRUE(temporaryFiles(folder).isEmpty()) << temporaryFiles(folder).join(' ').toStdString();
        std::map<int, const LocalRecordEnvelope*> newest;
        for (const LocalRecordEnvelope& e : doc.records) {
            const LocalRecordEnvelope*& slot = newest[e.record.title.toString().section(' ', 1, 1).toInt()];
            if (!slot || e.record.updatedAt > slot->record.updatedAt) {
                slot = &e;
            }
        }
        for (const auto& [slot, acknowledged] : lastInSlot) {
            SCOPED_TRACE(acknowledged.sequence);
            ASSERT_TRUE(newest.count(slot)) << "slot " << slot << " lost";
            const CloudRecord& r = newest[slot]->record;
            const qint64 stored = sequenceOf(r.updatedAt);
            ASSERT_GE(stored, acknowledged.sequence) << "slot " << slot << " went back";
            const auto queued = std::find_if(doc.pendingMutations.begin(), doc.pendingMutations.end(),
                                             [&](const PendingMutation& m) { return m.recordID == r.id; });
            ASSERT_NE(queued, doc.pendingMutations.end()) << "slot " << slot << " lost its queued change";
            EXPECT_EQ(sequenceOf(queued->createdAt), stored);
            if (stored != acknowledged.sequence) {
                continue; // a later change landed before the kill
            }
            const QString title = QStringLiteral("slot %1 seq %2").arg(slot).arg(acknowledged.sequence);
            if (acknowledged.kind == "create" || acknowledged.kind == "edit" || acknowledged.kind == "done") {
                EXPECT_EQ(r.title, title);
                EXPECT_FALSE(r.deletedAt.has_value());
            }
            if (acknowledged.kind == "done") {
                EXPECT_EQ(r.completedAt.has_value(), r.isDone());
            } else if (acknowledged.kind == "link") {
                EXPECT_EQ(r.notionPageID, QStringLiteral("page-%1").arg(acknowledged.sequence));
            } else if (acknowledged.kind == "delete") {
                ASSERT_TRUE(r.deletedAt.has_value());
                EXPECT_EQ(sequenceOf(*r.deletedAt), acknowledged.sequence);
                EXPECT_EQ(queued->operation, RecordMutationOperation::delete_);
            }
        }
    }
    std::printf("%d local changes acknowledged over %d kills\n", totalSaves, kills);
}

#include "core/persistence/account_file_store.h"
#include "core/persistence/file_capture_store.h"
#include "support/run_task.h"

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
std::vector<qint64> runAndKill(const QString& mode, const QString& path, qint64 first, QRandomGenerator& random)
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
    QThread::usleep(random.bounded(25000));
    child.kill(); // SIGKILL
    child.waitForFinished(10000);
    out += child.readAllStandardOutput();
    EXPECT_TRUE(child.readAllStandardError().isEmpty());

    std::vector<qint64> saved;
    for (const QByteArray& line : out.split('\n')) {
        // Only whole lines count: the kill may have cut the last one short.
        if (line.startsWith("saved ") && out.contains(line + '\n')) {
            saved.push_back(line.mid(6).toLongLong());
        }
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

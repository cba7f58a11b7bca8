/*
 * Checks what an account store logs and reports when its main file, or the main file and its
 * backup, cannot be read. The fixture saves two documents in turn, which leaves the second in the
 * main file and the first in the backup; a test may then spoil the files before it loads through a
 * newly built store. Warnings are collected by a process-wide Qt message handler, so the tests
 * empty the collected lines just before the load they examine.
 */
#include "core/json/json.h"
#include "core/models/commercial_error.h"
#include "core/persistence/account_file_store.h"
#include "support/fs_helpers.h"
#include "support/run_task.h"

#include <QMutex>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tt;
using namespace tt::test;

namespace {

// The same identifier, without braces, is the folder name spelled out in mainFile(); the two must
// change together.
const QUuid kAccount("{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}");
const QDateTime kTime = QDateTime::fromString("2026-03-01T09:30:00Z", Qt::ISODate);

// The account and time are fixed, so calling this again with the same workspace gives an equal
// document, and tests rebuild the expected value instead of keeping it.
AccountStoreDocument document(const QString& workspace)
{
    AccountStoreDocument doc = AccountStoreDocument::empty(kAccount, kTime);
    doc.aiPreference.workspacePath = "/work/" + workspace;
    return doc;
}

// Every warning written while it exists, one line each.
class Warnings {
public:
    // The pointer is set before the handler is installed, so the handler finds its collector from
    // the first message on; the destructor undoes the two steps in reverse.
    Warnings() { current_ = this, previous_ = qInstallMessageHandler(&Warnings::handle); }
    ~Warnings() { qInstallMessageHandler(previous_), current_ = nullptr; }
    Warnings(const Warnings&) = delete;
    Warnings& operator=(const Warnings&) = delete;

    QStringList taken()
    {
        QMutexLocker lock(&mutex_);
        // Handing out the list also empties it, so the next call returns only what was logged in
        // between.
        return std::exchange(lines_, {});
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // Messages of other levels are dropped here and not passed on to the previous handler.
        if (current_ && type == QtWarningMsg) {
            QMutexLocker lock(&current_->mutex_);
            current_->lines_ << text;
        }
    }
    // Qt takes a plain function with no user data, so the handler reaches its collector through
    // this static; only one collector can be active at a time.
    static inline Warnings* current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    QMutex mutex_;
    QStringList lines_;
};

class StoreFileTraceTest : public ::testing::Test {
protected:
    QString root() const { return dir.filePath("root"); }
    QString mainFile() const { return root() + "/6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b/account-store.json"; }
    QString backupFile() const { return mainFile() + ".backup"; }

    void writeTwoSaves()
    {
        // This store is gone when the function returns, so the stores under test have to read the
        // files.
        AccountFileStore store(kAccount, root());
        runTask(store.save(document("a")));
        runTask(store.save(document("b")));
    }

    QTemporaryDir dir;
    Warnings warnings;
};

// A good main file is read without a word, and nobody is told of a backup.
TEST_F(StoreFileTraceTest, AGoodMainFileLeavesNoWarningAndNoNotice)
{
    writeTwoSaves();
    warnings.taken();
    AccountFileStore store(kAccount, root());
    EXPECT_EQ(runTask(store.load()), document("b"));
    EXPECT_FALSE(store.takeRestoredFromBackup());
    EXPECT_EQ(warnings.taken(), QStringList());
}

// The log names the file that did not read and why; the store says, once,
// that the backup stood in, so that the user can be told.
TEST_F(StoreFileTraceTest, AnUnreadableMainFileIsLoggedWithItsReasonAndTheBackupIsNoticedOnce)
{
    writeTwoSaves();
    writeAll(mainFile(), "{ this is not");
    warnings.taken();
    AccountFileStore store(kAccount, root());
    EXPECT_EQ(runTask(store.load()), document("a"));
    const QStringList lines = warnings.taken();
    // Stops the test here on a wrong count, since the lines are indexed below.
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("Could not read " + mainFile() + " ")) << lines[0].toStdString();
    // The reader's own reason follows the path.
    EXPECT_GT(lines[0].size(), QString("Could not read " + mainFile() + " and went on without it: ").size());
    EXPECT_EQ(lines[1], "Read the backup " + backupFile() + " in place of " + mainFile());
    EXPECT_TRUE(store.takeRestoredFromBackup());
    // Asking once clears the notice, so the second answer is false.
    EXPECT_FALSE(store.takeRestoredFromBackup());
}

// With neither file readable, both are named beside the fixed error.
TEST_F(StoreFileTraceTest, NeitherFileReadableNamesBoth)
{
    writeTwoSaves();
    writeAll(mainFile(), "garbage");
    writeAll(backupFile(), "also garbage");
    warnings.taken();
    AccountFileStore store(kAccount, root());
    EXPECT_THROW(runTask(store.load()), CommercialError);
    const QStringList lines = warnings.taken();
    // One line for each file in the order tried, main file first, then the summary.
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("Could not read " + mainFile() + " "));
    EXPECT_TRUE(lines[1].startsWith("Could not read " + backupFile() + " "));
    EXPECT_EQ(lines[2], "Neither " + mainFile() + " nor its backup " + backupFile() + " could be read");
    EXPECT_FALSE(store.takeRestoredFromBackup());
}

} // namespace

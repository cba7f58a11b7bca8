// The account store on a disk that takes no more writes (full, or a folder
// made read-only): the records still load, nothing kept in the journal is
// removed before it is safe elsewhere, the user hears why, and once the disk
// takes writes again everything is there. An append the disk cut short was
// never acknowledged and leaves no notice behind.

#include "core/json/json.h"
#include "core/persistence/account_file_store.h"
#include "support/fs_helpers.h"
#include "support/troubled_disk.h"
#include "support/realistic_records.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <sys/mount.h>
#include <unistd.h>

using namespace tt;
using namespace tt::test;

namespace {

const json::Context kFileContext{json::DateStyle::WholeSecond, true};

QString titleIn(const AccountStoreDocument& document, std::size_t index)
{
    return document.records.at(index).record.title;
}

// The error code a store operation failed with; 0 when it did not fail so.
template <typename Call>
int fileSystemFailure(Call&& call)
{
    try {
        call();
    } catch (const FileSystemError& error) {
        return error.code();
    }
    return 0;
}

int codeOf(const std::exception_ptr& problem)
{
    return fileSystemFailure([&] {
        if (problem)
            std::rethrow_exception(problem);
    });
}

class AccountStoreDiskTrouble : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (mounted)
            ::umount2(QFile::encodeName(dir.filePath("disk")).constData(), MNT_DETACH);
    }

    QString root() const { return dir.filePath("disk"); }
    QString folder() const { return root() + "/" + realisticAccount().toString(QUuid::WithoutBraces).toLower(); }
    QString file(const char* suffix) const { return folder() + "/account-store.json" + suffix; }
    QStringList entries(const QString& pattern) const
    {
        return QDir(folder()).entryList({pattern}, QDir::Files | QDir::Hidden);
    }

    // The folder a crash left: 20 records stored, records 2 and 4 changed
    // in the journal, and a last line cut short that nothing tells from an
    // acknowledged one whose end the disk lost, so that it must be kept
    // aside before the journal may go. Written by a store elsewhere and
    // copied in (the journal knows its main file by content). The journal's
    // bytes.
    QByteArray crashedWithACutJournal()
    {
        const QString writerRoot = dir.filePath("writer");
        const QString writerFolder = writerRoot + "/" + realisticAccount().toString(QUuid::WithoutBraces).toLower();
        AccountFileStore writer(realisticAccount(), writerRoot);
        runTask(writer.save(realisticAccountDocument(20)));
        retitle(writer, 2, "First");
        retitle(writer, 4, "Second");
        const QByteArray journal =
            readAll(writerFolder + "/account-store.json.journal") + R"({"check":"0123456789abcdef0123456789abcdef","records":[{"rec)";
        writeAll(file(""), readAll(writerFolder + "/account-store.json"));
        writeAll(file(".backup"), readAll(writerFolder + "/account-store.json.backup"));
        writeAll(file(".journal"), journal);
        return journal;
    }

    QTemporaryDir dir;
    bool mounted = false;
};

// The whole course of a full disk under a journal that holds a cut last
// line, over the file manager's seam: the load lists every record and says
// the disk is full, a change fails without touching the journal, and once
// there is room the next change keeps the cut line aside first; a later
// start finds everything.
TEST_F(AccountStoreDiskTrouble, AFullDiskAtLoadListsTheRecordsAndLosesNothingOnceSpaceReturns)
{
    auto files = std::make_shared<TroubledDisk>();
    const QByteArray journal = crashedWithACutJournal();

    files->state = TroubledDisk::State::full;
    AccountFileStore store(realisticAccount(), root(), files);
    const AccountStoreDocument loaded = runTask(store.load());
    EXPECT_EQ(loaded.records.size(), 20u);
    EXPECT_EQ(titleIn(loaded, 2), "First");
    EXPECT_EQ(titleIn(loaded, 4), "Second");
    const std::exception_ptr problem = store.takeStorageProblem();
    EXPECT_EQ(codeOf(problem), ENOSPC);
    EXPECT_FALSE(store.takeStorageProblem());
    EXPECT_EQ(readAll(file(".journal")), journal);
    EXPECT_TRUE(entries("*unread-*").isEmpty());

    // A change cannot be stored, and takes nothing from the journal.
    EXPECT_EQ(fileSystemFailure([&] { retitle(store, 6, "On a full disk"); }), ENOSPC);
    EXPECT_EQ(readAll(file(".journal")), journal);

    files->state = TroubledDisk::State::fine;
    retitle(store, 6, "Once there was room");
    const QStringList aside = entries("account-store.json.journal.unread-*");
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(readAll(folder() + "/" + aside.front()).startsWith(R"({"check":"0123456789abcdef)"));
    AccountFileStore next(realisticAccount(), root());
    const AccountStoreDocument reread = runTask(next.load());
    EXPECT_EQ(titleIn(reread, 2), "First");
    EXPECT_EQ(titleIn(reread, 4), "Second");
    EXPECT_EQ(titleIn(reread, 6), "Once there was room");
}

// The same on a real disk: a small file system the test mounts and fills to
// the last byte. Mounting takes root; the seam above runs everywhere.
TEST_F(AccountStoreDiskTrouble, ARealFullDiskAtLoadListsTheRecordsAndLosesNothingOnceSpaceReturns)
{
    QDir().mkpath(root());
    if (::mount("tmpfs", QFile::encodeName(root()).constData(), "tmpfs", 0, "size=2m,mode=0700") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here (needs root): " << std::strerror(errno);
    mounted = true;
    const QByteArray journal = crashedWithACutJournal();
    ASSERT_EQ(readAll(file(".journal")), journal);

    // Filled to the last byte the file system hands out.
    const QString filler = root() + "/filler";
    ASSERT_TRUE(fillToTheLastByte(filler));

    AccountFileStore store(realisticAccount(), root());
    const AccountStoreDocument loaded = runTask(store.load());
    EXPECT_EQ(loaded.records.size(), 20u);
    EXPECT_EQ(titleIn(loaded, 4), "Second");
    EXPECT_EQ(codeOf(store.takeStorageProblem()), ENOSPC);
    EXPECT_EQ(readAll(file(".journal")), journal);
    EXPECT_EQ(fileSystemFailure([&] { retitle(store, 6, "On a full disk"); }), ENOSPC);
    EXPECT_EQ(readAll(file(".journal")), journal);
    EXPECT_TRUE(entries("*.tmp-*").isEmpty());

    ASSERT_TRUE(QFile::remove(filler));
    retitle(store, 6, "Once there was room");
    EXPECT_EQ(entries("account-store.json.journal.unread-*").size(), 1);
    AccountFileStore next(realisticAccount(), root());
    const AccountStoreDocument reread = runTask(next.load());
    EXPECT_EQ(titleIn(reread, 4), "Second");
    EXPECT_EQ(titleIn(reread, 6), "Once there was room");
}

// A journal written over another main file, found while the folder takes no
// change: it stays where it is, unread (nothing replayed over the file that
// is there), every save tries to move it aside first, and once the folder is
// writable again it is kept aside whole, never removed.
TEST_F(AccountStoreDiskTrouble, AJournalThatCannotBeMovedAsideIsKeptUntilItIs)
{
    auto files = std::make_shared<TroubledDisk>();
    QByteArray journal;
    {
        // Written elsewhere; the main file is put back from an older copy.
        const QString writerRoot = dir.filePath("writer");
        const QString writerFolder = writerRoot + "/" + realisticAccount().toString(QUuid::WithoutBraces).toLower();
        AccountFileStore writer(realisticAccount(), writerRoot);
        runTask(writer.save(realisticAccountDocument(20)));
        const QByteArray older = readAll(writerFolder + "/account-store.json");
        runTask(writer.mutate([](AccountStoreDocument& document) { document.records.edit(2).record.title = "Whole"; }));
        retitle(writer, 4, "In the journal");
        journal = readAll(writerFolder + "/account-store.json.journal");
        writeAll(file(""), older);
        writeAll(file(".journal"), journal);
    }

    files->state = TroubledDisk::State::readOnly;
    AccountFileStore store(realisticAccount(), root(), files);
    const AccountStoreDocument loaded = runTask(store.load());
    EXPECT_EQ(titleIn(loaded, 4), titleIn(realisticAccountDocument(20), 4));
    EXPECT_EQ(codeOf(store.takeStorageProblem()), EROFS);
    EXPECT_EQ(readAll(file(".journal")), journal);
    EXPECT_EQ(fileSystemFailure([&] { retitle(store, 6, "Read-only"); }), EROFS);
    EXPECT_EQ(readAll(file(".journal")), journal);

    files->state = TroubledDisk::State::fine;
    runTask(store.mutate([](AccountStoreDocument& document) { document.records.edit(6).record.title = "Writable"; }));
    const QStringList aside = entries("account-store.json.journal.other-*");
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(folder() + "/" + aside.front()), journal);
    EXPECT_TRUE(store.takeChangesKeptAside());
}

// A load removes what interrupted writes of the files kept aside beside the
// journal left (a start ended while writing one), and what another program
// named alike stays.
TEST_F(AccountStoreDiskTrouble, LoadingRemovesTheTemporaryFilesOfFilesKeptAside)
{
    {
        AccountFileStore store(realisticAccount(), root());
        runTask(store.save(realisticAccountDocument(3)));
    }
    const QStringList leftovers{".account-store.json.journal.unread-0123456789abcdef.tmp-Ab12Cd",
                                ".account-store.json.journal.other-fedcba9876543210.tmp-zZ09yY",
                                ".account-store.json.journal.tmp-k4L5m6"};
    for (const QString& name : leftovers)
        writeAll(folder() + "/" + name, "{\"half\":");
    writeAll(folder() + "/.account-store.json.journal.unread-notes.tmp-notes.txt", "someone else's");

    AccountFileStore store(realisticAccount(), root());
    EXPECT_EQ(runTask(store.load()).records.size(), 3u);
    EXPECT_EQ(entries("*.tmp-*"), QStringList{".account-store.json.journal.unread-notes.tmp-notes.txt"});
}

// A store dropped once its operations returned has gone by then, on the
// thread that dropped it: nothing of it (its going names the main file for
// the next store) still runs beside that store's first read, which used to
// find the name's temporary file of a store going late on a store thread.
TEST_F(AccountStoreDiskTrouble, AStoreDroppedAfterItsOperationsHasGone)
{
    // Notes a going that names the main file on a store thread.
    class GoingWatch final : public FileManager {
    public:
        bool createFile(const QString& path, QByteArrayView bytes) override
        {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                ++offTheMainThread;
            return FileManager::createFile(path, bytes);
        }
        std::atomic<int> offTheMainThread{0};
    };
    // The going used to wait for the pool to delete the step's task, which
    // a loaded machine puts off now and then: many drops make it show.
    const auto files = std::make_shared<GoingWatch>();
    for (int i = 0; i < 150; ++i) {
        SCOPED_TRACE(i);
        {
            AccountFileStore store(realisticAccount(), root(), files);
            runTask(store.save(realisticAccountDocument(3)));
        }
        ASSERT_TRUE(entries(".account-store.json.journal.tmp-*").isEmpty());
        QFile::remove(file(".journal"));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return files.use_count() == 1; }, 60000));
    EXPECT_EQ(files->offTheMainThread, 0);
}

// Appends that were never acknowledged: one a full disk cut short half-way
// (taken back at once), and the empty journal of a first append that never
// wrote its line. The next start loads what was acknowledged and says
// nothing; nothing is kept aside.
TEST_F(AccountStoreDiskTrouble, AnAppendNeverAcknowledgedLeavesNoNotice)
{
    enum class How { fullDisk, emptyJournal, stoppedMidAppend };
    struct Case {
        const char* name;
        How how;
    };
    for (const Case& c : {Case{"cut short by a full disk", How::fullDisk}, Case{"an empty journal", How::emptyJournal},
                          Case{"cut short by a program stopped half-way through the append", How::stoppedMidAppend}}) {
        SCOPED_TRACE(c.name);
        QDir(root()).removeRecursively();
        auto files = std::make_shared<TroubledDisk>();
        // The store stays up while the next reads the files, as after a crash:
        // nothing folds the journal meanwhile.
        AccountFileStore store(realisticAccount(), root(), files);
        runTask(store.save(realisticAccountDocument(20)));
        if (c.how == How::emptyJournal) {
            writeAll(file(".journal"), {});
        } else if (c.how == How::fullDisk) {
            retitle(store, 2, "Acknowledged");
            const QByteArray before = readAll(file(".journal"));
            files->state = TroubledDisk::State::full;
            EXPECT_EQ(fileSystemFailure([&] { retitle(store, 4, "Never acknowledged"); }), ENOSPC);
            EXPECT_EQ(readAll(file(".journal")), before);
            files->state = TroubledDisk::State::fine;
        } else {
            // What a program killed in its append leaves: part of the line,
            // and the note of the appends acknowledged before it.
            retitle(store, 2, "Acknowledged");
            const QByteArray before = readAll(file(".journal"));
            const QByteArray note = readAll(file(".journal.acknowledged"));
            ASSERT_FALSE(note.isEmpty());
            retitle(store, 4, "Never acknowledged");
            const QByteArray after = readAll(file(".journal"));
            ASSERT_GT(after.size(), before.size() + 2);
            QFile journal(file(".journal"));
            ASSERT_TRUE(journal.resize(before.size() + (after.size() - before.size()) / 2));
            writeAll(file(".journal.acknowledged"), note);
        }
        AccountFileStore next(realisticAccount(), root());
        const AccountStoreDocument loaded = runTask(next.load());
        if (c.how != How::emptyJournal) {
            EXPECT_EQ(titleIn(loaded, 2), "Acknowledged");
        }
        EXPECT_EQ(titleIn(loaded, 4), titleIn(realisticAccountDocument(20), 4));
        EXPECT_FALSE(next.takeChangesKeptAside());
        EXPECT_FALSE(next.takeStorageProblem());
        EXPECT_TRUE(entries("account-store.json.journal.*-*").isEmpty());
        // The next change stores the whole file, and no trace of the cut line.
        retitle(next, 6, "After");
        AccountFileStore third(realisticAccount(), root());
        const AccountStoreDocument again = runTask(third.load());
        EXPECT_EQ(titleIn(again, 6), "After");
        EXPECT_FALSE(third.takeChangesKeptAside());
        if (c.how == How::stoppedMidAppend) {
            EXPECT_FALSE(QFile::exists(file(".journal"))) << "the whole file was written";
            EXPECT_FALSE(QFile::exists(file(".journal.acknowledged"))) << "the note went with its journal";
        }
    }
}

// A last line cut after its append was acknowledged (a copy or a disk that
// lost its end), or cut where no note tells (a folder copied elsewhere),
// is kept aside and the user is told.
TEST_F(AccountStoreDiskTrouble, ALineCutAfterItWasAcknowledgedIsKeptAsideAndTold)
{
    for (const bool withNote : {true, false}) {
        SCOPED_TRACE(withNote ? "the note says it was acknowledged" : "no note");
        QDir(root()).removeRecursively();
        AccountFileStore store(realisticAccount(), root());
        runTask(store.save(realisticAccountDocument(20)));
        retitle(store, 2, "Acknowledged");
        const QByteArray before = readAll(file(".journal"));
        retitle(store, 4, "Acknowledged too");
        const QByteArray after = readAll(file(".journal"));
        QFile journal(file(".journal"));
        ASSERT_TRUE(journal.resize(before.size() + (after.size() - before.size()) / 2));
        if (!withNote) {
            ASSERT_TRUE(QFile::remove(file(".journal.acknowledged")));
        }
        AccountFileStore next(realisticAccount(), root());
        const AccountStoreDocument loaded = runTask(next.load());
        EXPECT_EQ(titleIn(loaded, 2), "Acknowledged");
        EXPECT_TRUE(next.takeChangesKeptAside());
        EXPECT_EQ(entries("account-store.json.journal.*-*").size(), 1);
    }
}

} // namespace

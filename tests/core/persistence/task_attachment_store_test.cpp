/*
 * Exercises a store that keeps copies of each task's attachment files in a folder of its own under
 * one root. The tests create source files in a temporary directory, pass their paths to
 * replaceAttachments, and compare the returned listing, a later listing and the files on disk. A
 * replacement is a staged swap: the copies are gathered in a hidden folder, the old task folder is
 * moved aside, and the new one is moved in. The failure tests break one of these steps and expect
 * the old files back and no hidden entry left in the root.
 */
#include "core/persistence/task_attachment_store.h"
#include "faulty_file_manager.h"
#include "support/fs_helpers.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tt;
using namespace tt::test;

namespace {

class TaskAttachmentStoreTest : public ::testing::Test {
protected:
    QString root() const { return dir.filePath("root"); }

    // A source file in its own folder, so that equal names can coexist.
    QString source(const QString& name, const QByteArray& content = {})
    {
        // The counter grows with each call, so two sources called "a.txt" become sources/1/a.txt
        // and sources/2/a.txt.
        const QString path = dir.filePath(QStringLiteral("sources/%1/%2").arg(++sourceCount).arg(name));
        // Only a null array, the default, means "use the name as content"; an explicit empty
        // string is not null and gives an empty file.
        writeAll(path, content.isNull() ? name.toUtf8() : content);
        return path;
    }

    static QStringList names(const QStringList& paths)
    {
        QStringList result;
        for (const QString& path : paths) {
            result.append(QFileInfo(path).fileName());
        }
        return result;
    }

    // Task folders are named in hexadecimal digits, so an entry of the root that begins with a dot
    // can only be a staging folder or an old folder set aside. The tests expect none after a
    // success or a failure.
    QStringList leftovers() const
    {
        QStringList hidden;
        for (const QString& name : allEntries(root())) {
            if (name.startsWith('.')) {
                hidden.append(name);
            }
        }
        return hidden;
    }

    QTemporaryDir dir;
    int sourceCount = 0;
};

} // namespace

// Listing only reads: it must not create the root, unlike a replacement, which does so even with
// no sources.
TEST_F(TaskAttachmentStoreTest, ListingATaskWithoutAttachmentsCreatesNothing)
{
    TaskAttachmentStore store(root());
    EXPECT_TRUE(store.attachments("task").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root()));
}

// "Ab" is the bytes 41 62 and "ab" is 61 62, so identifiers that differ only in case get different
// folders even where the file system ignores case. The accented letter is two bytes in UTF-8,
// which gives c3a9.
TEST_F(TaskAttachmentStoreTest, TaskFolderIsTheHexOfTheIdentifiersUtf8)
{
    TaskAttachmentStore store(root());
    store.replaceAttachments("Ab", {source("one.txt")});
    store.replaceAttachments("ab", {source("two.txt")});
    store.replaceAttachments(QString::fromUtf8("é"), {source("three.txt")});

    EXPECT_EQ(names(store.attachments("Ab")), QStringList{"one.txt"});
    EXPECT_EQ(names(store.attachments("ab")), QStringList{"two.txt"});
    EXPECT_TRUE(QFileInfo(root() + "/4162/one.txt").isFile());
    EXPECT_TRUE(QFileInfo(root() + "/6162/two.txt").isFile());
    EXPECT_TRUE(QFileInfo(root() + "/c3a9/three.txt").isFile());
}

TEST_F(TaskAttachmentStoreTest, NamesThatCollideIgnoringCaseGetNumbers)
{
    struct Case {
        QStringList sources;
        QStringList expected;
    };
    // The number goes before the last extension only, so the second "a.tar.gz" becomes "a.tar
    // 2.gz". Leading dots are stripped before collisions are looked for: ".env" takes "env" and
    // pushes the real "env" to "env 2", while "..." has nothing left and falls back to
    // "attachment".
    const std::vector<Case> cases = {
        {{"a.txt", "A.TXT"}, {"a.txt", "A 2.TXT"}},
        {{"Report.pdf", "report.PDF", "REPORT.pdf"}, {"Report.pdf", "report 2.PDF", "REPORT 3.pdf"}},
        {{"notes", "notes"}, {"notes", "notes 2"}},
        {{"a.tar.gz", "a.tar.gz"}, {"a.tar.gz", "a.tar 2.gz"}},
        // A numbered candidate that is itself taken moves on to the next number.
        {{"x.txt", "x 2.txt", "X.txt"}, {"x.txt", "x 2.txt", "X 3.txt"}},
        // Names that begin with a dot would be hidden from every listing.
        {{".env", "env", "..."}, {"env", "env 2", "attachment"}},
    };
    int task = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sources.join(", ").toStdString());
        TaskAttachmentStore store(root());
        QStringList sources;
        for (qsizetype i = 0; i < c.sources.size(); ++i) {
            // The content is the index of the source, which later shows which source ended up
            // under which name.
            sources.append(source(c.sources[i], QByteArray::number(i)));
        }
        const QString taskID = QString::number(++task);
        const QStringList listed = store.replaceAttachments(taskID, sources);

        // The listing comes back in display order and the expected names stand in source order, so
        // sorted copies are compared. The case's own list stays unsorted because the content check
        // below needs its order.
        QStringList got = names(listed);
        QStringList expected = c.expected;
        got.sort();
        expected.sort();
        EXPECT_EQ(got, expected);
        EXPECT_EQ(names(store.attachments(taskID)), names(listed));
        // Each file holds the content of the source that got its name.
        for (qsizetype i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(readAll(store.attachments(taskID).isEmpty() ? QString() : QFileInfo(listed.first()).path() + "/" + c.expected[i]),
                      QByteArray::number(i));
        }
    }
}

// Case is ignored and runs of digits compare by value. Plain character order would put "C.txt"
// before "b.txt" and "file 10.txt" before "file 2.txt".
TEST_F(TaskAttachmentStoreTest, ListingIsSortedAsAFileBrowserSortsNames)
{
    TaskAttachmentStore store(root());
    const QStringList listed = store.replaceAttachments(
        "t", {source("file 10.txt"), source("C.txt"), source("file 2.txt"), source("b.txt")});
    EXPECT_EQ(names(listed), (QStringList{"b.txt", "C.txt", "file 2.txt", "file 10.txt"}));
}

// The listing comes from the folder on disk and not from a record of what was copied, so a folder
// added by hand appears as well.
TEST_F(TaskAttachmentStoreTest, WhatOthersPutThereIsListedUnlessHidden)
{
    TaskAttachmentStore store(root());
    const QStringList listed = store.replaceAttachments("t", {source("seen.txt")});
    const QString folder = QFileInfo(listed.first()).path();
    writeAll(folder + "/.DS_Store", "x");
    QDir().mkpath(folder + "/added folder");
    EXPECT_EQ(names(store.attachments("t")), (QStringList{"added folder", "seen.txt"}));
}

// The second empty replacement finds no folder to remove and must still succeed. The other store
// shows that the root is created even when there was never anything to keep.
TEST_F(TaskAttachmentStoreTest, EmptyReplacementRemovesTheFolderAndKeepsTheRoot)
{
    TaskAttachmentStore store(root());
    store.replaceAttachments("t", {source("a.txt")});
    EXPECT_TRUE(store.replaceAttachments("t", {}).isEmpty());
    EXPECT_TRUE(store.replaceAttachments("t", {}).isEmpty());
    EXPECT_TRUE(QFileInfo(root()).isDir());
    EXPECT_TRUE(allEntries(root()).isEmpty());

    TaskAttachmentStore fresh(dir.filePath("other"));
    EXPECT_TRUE(fresh.replaceAttachments("t", {}).isEmpty());
    EXPECT_TRUE(QFileInfo(dir.filePath("other")).isDir());
}

// The sources lie inside the folder that is being replaced, so they have to be copied before that
// folder is moved aside or deleted.
TEST_F(TaskAttachmentStoreTest, TheCurrentAttachmentsCanBeTheSources)
{
    TaskAttachmentStore store(root());
    const QStringList first = store.replaceAttachments("t", {source("a.txt", "A"), source("b.txt", "B")});
    const QStringList again = store.replaceAttachments("t", first);
    EXPECT_EQ(names(again), (QStringList{"a.txt", "b.txt"}));
    EXPECT_EQ(readAll(again[0]), "A");
    EXPECT_EQ(readAll(again[1]), "B");
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(TaskAttachmentStoreTest, AMissingOrFolderSourceFailsAndChangesNothing)
{
    TaskAttachmentStore store(root());
    const QStringList old = store.replaceAttachments("t", {source("old.txt", "old")});
    QDir().mkpath(dir.filePath("a-folder"));

    // The usable source comes first in the list, so the error has to leave nothing behind even if
    // that file was copied already. A folder is reported with the same "no such file" error as a
    // missing path.
    for (const QString& bad : {dir.filePath("nothing-here.txt"), dir.filePath("a-folder")}) {
        SCOPED_TRACE(bad.toStdString());
        try {
            store.replaceAttachments("t", {source("new.txt"), bad});
            FAIL() << "no error";
        } catch (const FileSystemError& error) {
            EXPECT_TRUE(error.isNoSuchFile());
        }
        EXPECT_EQ(names(store.attachments("t")), QStringList{"old.txt"});
        EXPECT_EQ(readAll(old.first()), "old");
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    }
}

TEST_F(TaskAttachmentStoreTest, AFailedCopyLeavesTheOldFilesAndNoStagingFolder)
{
    auto files = std::make_shared<FaultyFileManager>();
    TaskAttachmentStore store(root(), files);
    store.replaceAttachments("t", {source("old.txt", "old")});

    // Counting starts at this call, so the copy of "old.txt" above does not count. The second of
    // the three copies fails, when one file is already staged.
    files->failOn(FaultyFileManager::Op::copyFile, 2);
    EXPECT_THROW(store.replaceAttachments("t", {source("one.txt"), source("two.txt"), source("three.txt")}),
                 FileSystemError);
    EXPECT_EQ(names(store.attachments("t")), QStringList{"old.txt"});
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

// Covers both moves of the swap. If the second one fails, the old folder is out of place and has
// to be moved back, which works because only the chosen move fails.
TEST_F(TaskAttachmentStoreTest, AFailedSwapPutsTheOldFolderBack)
{
    auto files = std::make_shared<FaultyFileManager>();
    TaskAttachmentStore store(root(), files);
    store.replaceAttachments("t", {source("old.txt", "old")});

    // The first move sets the old folder aside, the second brings the new one in.
    files->failOn(FaultyFileManager::Op::moveItem, 2);
    EXPECT_THROW(store.replaceAttachments("t", {source("new.txt")}), FileSystemError);
    const QStringList kept = store.attachments("t");
    EXPECT_EQ(names(kept), QStringList{"old.txt"});
    // value(0) gives an empty string for an empty list, so a lost file shows as a failed
    // comparison and not as a crash.
    EXPECT_EQ(readAll(kept.value(0)), "old");
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();

    // Setting the old folder aside fails: nothing changes either.
    files->failOn(FaultyFileManager::Op::moveItem, 1);
    EXPECT_THROW(store.replaceAttachments("t", {source("new.txt")}), FileSystemError);
    EXPECT_EQ(names(store.attachments("t")), QStringList{"old.txt"});
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST_F(TaskAttachmentStoreTest, RemovingDeletesTheFolderAndAMissingOneIsFine)
{
    TaskAttachmentStore store(root());
    store.replaceAttachments("t", {source("a.txt")});
    store.removeAttachments("t");
    EXPECT_TRUE(store.attachments("t").isEmpty());
    EXPECT_TRUE(allEntries(root()).isEmpty());
    EXPECT_NO_THROW(store.removeAttachments("t"));
    EXPECT_NO_THROW(store.removeAttachments("never"));
}

// The empty identifier's hexadecimal form is empty, so its "folder" would be
// the root itself: no call for it may list, remove or replace other tasks' files.
TEST_F(TaskAttachmentStoreTest, TheEmptyIdentifierNeverReachesOtherTasks)
{
    TaskAttachmentStore store(root());
    store.replaceAttachments("t", {source("kept.txt", "kept")});
    // Holds the folder "74", the hexadecimal form of "t", which must be all there is after the
    // calls below as well.
    const QStringList before = allEntries(root());

    EXPECT_TRUE(store.attachments("").isEmpty());
    EXPECT_NO_THROW(store.removeAttachments(""));
    // Replacing nothing with nothing has no effect and succeeds; with a source there is no folder
    // to put it in, so the call below must fail with EINVAL.
    EXPECT_TRUE(store.replaceAttachments("", {}).isEmpty());
    try {
        store.replaceAttachments("", {source("new.txt")});
        FAIL() << "no error";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.code(), EINVAL);
    }

    EXPECT_EQ(allEntries(root()), before);
    const QStringList kept = store.attachments("t");
    EXPECT_EQ(names(kept), QStringList{"kept.txt"});
    EXPECT_EQ(readAll(kept.value(0)), "kept");
}

TEST_F(TaskAttachmentStoreTest, DefaultRootLiesInTheUserDataFolder)
{
    // Only the end of the path is compared, because the user data folder before it depends on the
    // machine.
    EXPECT_TRUE(TaskAttachmentStore::defaultRootURL().endsWith("/TackTrove/TaskAttachments"));
}

// A replacement is staged in a sibling of the task folders named ".staging-"
// and an upper-case UUID, which no listing ever reads.
TEST_F(TaskAttachmentStoreTest, StagingHappensInAHiddenUuidFolderBesideTheTaskFolders)
{
    // Notes each directory the store asks for and then creates it as usual, so the replacement
    // runs for real.
    struct RecordingFileManager : FileManager {
        void createDirectory(const QString& path, mode_t mode) override
        {
            made.append(path);
            FileManager::createDirectory(path, mode);
        }
        QStringList made;
    };
    auto files = std::make_shared<RecordingFileManager>();
    TaskAttachmentStore store(root(), files);
    store.replaceAttachments("t", {source("a.txt")});

    // Keeps only direct children of the root, which leaves out the root itself. One entry is
    // expected: the task folder is never created under its own name, since the staging folder is
    // moved into its place.
    QStringList inRoot;
    for (const QString& path : files->made) {
        if (QFileInfo(path).path() == root()) {
            inRoot.append(QFileInfo(path).fileName());
        }
    }
    ASSERT_EQ(inRoot.size(), 1) << inRoot.join(", ").toStdString();
    const QRegularExpression staging(QStringLiteral(
        "^\\.staging-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(staging.match(inRoot[0]).hasMatch()) << inRoot[0].toStdString();
    // After the move only the task folder remains, and 74 is the hexadecimal code of "t".
    EXPECT_EQ(allEntries(root()), QStringList{"74"});
}

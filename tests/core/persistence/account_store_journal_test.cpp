// The account store's journal: changes that tell which records they touched
// are appended beside the main file, read back over it, folded into it, and
// survive the ways a process can stop in the middle of writing them.

#include "core/json/json.h"
#include "core/persistence/account_file_store.h"
#include "support/counting_file_manager.h"
#include "support/fs_helpers.h"
#include "support/realistic_records.h"
#include "support/run_task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tt;
using namespace tt::test;

namespace {

const json::Context kFileContext{json::DateStyle::WholeSecond, true};

QString folderOf(const QString& root)
{
    return root + QLatin1Char('/') + realisticAccount().toString(QUuid::WithoutBraces).toLower();
}

// The document as a reader of the main file alone (another version of the
// program, a look by hand) finds it.
AccountStoreDocument mainFileAlone(const QString& root)
{
    return json::decodeBytes<AccountStoreDocument>(readAll(folderOf(root) + "/account-store.json"), kFileContext);
}

QList<QByteArray> journalLines(const QString& root)
{
    QList<QByteArray> lines = readAll(folderOf(root) + "/account-store.json.journal").split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

// The journal holds no change: it is gone, or it only names the main file
// (which a store that goes leaves for the next).
bool holdsNoEntries(const QString& root)
{
    if (!QFile::exists(folderOf(root) + "/account-store.json.journal"))
        return true;
    const QList<QByteArray> lines = journalLines(root);
    return lines.size() == 1 && lines.front().contains("\"mainInode\"");
}

// A store that goes folds once the last of its operations lets go of its
// state, which may be on a store thread just after the store is dropped.
bool foldedAfterTheStoreWent(const QString& root)
{
    return QTest::qWaitFor([&] { return holdsNoEntries(root); });
}

// Retitles the record at `index` and moves the cursor, telling the store so.
void retitle(AccountRecordRepository& store, std::size_t index, const QString& title)
{
    AccountRecordRepository::RecordChange change = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        LocalRecordEnvelope& envelope = document.records.edit(index);
        envelope.record.title = title;
        document.cursor.recordID = envelope.record.id;
        return RecordsTouched{{envelope.record.id}, {}};
    };
    EXPECT_TRUE(runTask(store.mutateRecords(change)));
}

class AccountStoreJournal : public ::testing::Test {
protected:
    QString root(const char* name = "root") const { return dir.filePath(name); }
    QString file(const char* suffix, const char* name = "root") const
    {
        return folderOf(root(name)) + "/account-store.json" + suffix;
    }

    // A stored account of 20 records.
    std::shared_ptr<AccountFileStore> storeWithRecords(const char* name = "root")
    {
        auto store = std::make_shared<AccountFileStore>(realisticAccount(), root(name), files);
        runTask(store->save(realisticAccountDocument(20)));
        return store;
    }

    // The folder of `name` as a crash would leave it now: the main file and
    // the backup are the same files (second names of them, so that the
    // journal still knows its main file), the journal a copy of its bytes.
    // The store that wrote them stays up, so nothing is folded meanwhile.
    void crashInto(const char* name, const QByteArray& journal)
    {
        QDir().mkpath(folderOf(root(name)));
        for (const char* suffix : {"", ".backup"}) {
            if (QFile::exists(file(suffix))) {
                ASSERT_EQ(::link(QFile::encodeName(file(suffix)).constData(),
                                 QFile::encodeName(file(suffix, name)).constData()),
                          0);
            }
        }
        writeAll(file(".journal", name), journal);
    }

    QString titleIn(const AccountStoreDocument& document, std::size_t index) const
    {
        return document.records.at(index).record.title;
    }

    QTemporaryDir dir;
    std::shared_ptr<CountingFileManager> files = std::make_shared<CountingFileManager>();
};

} // namespace

// A change that tells what it touched costs one appended line, not a write
// of the whole file, and a store that reads the files afterwards sees it;
// a change that finds nothing to do writes nothing at all.
TEST_F(AccountStoreJournal, ATouchedRecordIsOneAppendedLine)
{
    auto store = storeWithRecords();
    ASSERT_EQ(files->wholeWrites, 1);

    retitle(*store, 3, "Changed on another device");
    retitle(*store, 7, "Changed again");
    EXPECT_EQ(files->wholeWrites, 1);
    EXPECT_EQ(files->appends, 2);
    EXPECT_EQ(journalLines(root()).size(), 3); // what it was written over, then one line each

    AccountRecordRepository::RecordChange nothing = [](AccountStoreDocument&) -> std::optional<RecordsTouched> {
        return std::nullopt;
    };
    EXPECT_FALSE(runTask(store->mutateRecords(nothing)));
    EXPECT_EQ(files->appends, 2);
    EXPECT_EQ(files->wholeWrites, 1);

    // Not yet in the main file, but in the store as anyone reads it.
    EXPECT_NE(titleIn(mainFileAlone(root()), 3), "Changed on another device");
    AccountFileStore reader(realisticAccount(), root());
    const AccountStoreDocument read = runTask(reader.load());
    EXPECT_EQ(titleIn(read, 3), "Changed on another device");
    EXPECT_EQ(titleIn(read, 7), "Changed again");
    EXPECT_EQ(read.cursor.recordID, read.records.at(7).record.id);
    EXPECT_EQ(read.records.size(), 20u);
}

// Whatever folds the journal, the main file alone then holds everything,
// the journal is gone, and the backup is the main file from before.
TEST_F(AccountStoreJournal, FoldingLeavesEverythingInTheMainFileAndRefreshesTheBackup)
{
    struct Case {
        const char* name;
        std::function<void(std::shared_ptr<AccountFileStore>&)> fold;
    };
    const std::vector<Case> cases = {
        {"the memory cache is cleared", [](auto& store) { runTask(store->clearMemoryCache()); }},
        {"the store goes",
         [](auto& store) {
             const QString root = QFileInfo(store->fileURL()).dir().absolutePath();
             store.reset();
             EXPECT_TRUE(foldedAfterTheStoreWent(QFileInfo(root).dir().absolutePath()));
         }},
        {"a whole save follows",
         [](auto& store) {
             runTask(store->mutate([](AccountStoreDocument& document) { document.aiPreference.workspacePath = "/w"; }));
         }},
        {"the journal grows past a quarter of the main file",
         [](auto& store) {
             for (int n = 0; n < 500 && QFile::exists(store->journalURL()); ++n)
                 retitle(*store, 11, QStringLiteral("Growing %1").arg(n));
             EXPECT_FALSE(QFile::exists(store->journalURL()));
             retitle(*store, 5, "Changed first");
             retitle(*store, 9, "Changed second");
             runTask(store->clearMemoryCache());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root()).removeRecursively();
        auto store = storeWithRecords();
        runTask(store->save(runTask(store->load()))); // the backup is a document too
        const QByteArray mainBefore = readAll(file(""));
        retitle(*store, 5, "Changed first");
        retitle(*store, 9, "Changed second");
        ASSERT_TRUE(QFile::exists(file(".journal")));

        c.fold(store);

        const AccountStoreDocument alone = mainFileAlone(root());
        EXPECT_EQ(titleIn(alone, 5), "Changed first");
        EXPECT_EQ(titleIn(alone, 9), "Changed second");
        EXPECT_EQ(alone.cursor.recordID, alone.records.at(9).record.id);
        EXPECT_TRUE(holdsNoEntries(root()));
        EXPECT_FALSE(QFile::exists(file(".backup")) && readAll(file(".backup")) == readAll(file("")));
        if (std::string(c.name) != "the journal grows past a quarter of the main file") {
            EXPECT_EQ(readAll(file(".backup")), mainBefore);
        }
    }
}

// A store that goes, or whose cache is cleared as the program ends, leaves
// the main file named, by its place and by its content, in a journal of no
// entries. The next store's first change then
// only appends a line: it reads the main file once, to load it, not a
// second time to name it (a tenth of a second for a large account). In a
// copy of the folder, or beside a main file put in place since, it names
// no file there and goes without a word to the user.
TEST_F(AccountStoreJournal, AStoreThatGoesNamesItsMainFileForTheNextStore)
{
    const auto namesTheMainFile = [&] {
        const QList<QByteArray> named = journalLines(root());
        ASSERT_EQ(named.size(), 1);
        const QJsonObject header = QJsonDocument::fromJson(named.front()).object();
        struct stat main {};
        ASSERT_EQ(::stat(QFile::encodeName(file("")).constData(), &main), 0);
        EXPECT_EQ(header.value("mainInode").toInteger(), qint64(main.st_ino));
        EXPECT_EQ(header.value("mainHash").toString(),
                  QString::fromLatin1(
                      QCryptographicHash::hash(readAll(file("")), QCryptographicHash::Blake2b_256).toHex()));
    };
    {
        SCOPED_TRACE("the program ends");
        auto store = storeWithRecords();
        retitle(*store, 3, "Before the restart");
        runTask(store->clearMemoryCache());
        namesTheMainFile();
    }
    {
        SCOPED_TRACE("the store goes");
        QFile::remove(file(".journal"));
        {
            AccountFileStore store(realisticAccount(), root(), files);
            retitle(store, 2, "Also before the restart");
        }
        ASSERT_TRUE(foldedAfterTheStoreWent(root()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(file(".journal")); }));
        namesTheMainFile();
    }

    // The folder as it is now, copied elsewhere (other places on the disk).
    QDir().mkpath(folderOf(root("copy")));
    for (const char* suffix : {"", ".backup", ".journal"})
        ASSERT_TRUE(QFile::copy(file(suffix), file(suffix, "copy")));

    struct Case {
        const char* name;
        const char* folder;
        // Before the next store reads the folder.
        std::function<void()> meanwhile;
    };
    // Each appends its change: none writes the whole file.
    const Case cases[] = {
        {"the same folder", "root", [] {}},
        {"a copy of the folder", "copy", [] {}},
        {"a main file put in place since", "root",
         [&] {
             const QByteArray bytes = readAll(file(""));
             QFile::remove(file(""));
             writeAll(file(""), bytes);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.meanwhile();
        auto counting = std::make_shared<CountingFileManager>();
        {
            AccountFileStore next(realisticAccount(), root(c.folder), counting);
            const AccountStoreDocument loaded = runTask(next.load());
            EXPECT_EQ(titleIn(loaded, 3), "Before the restart");
            const int readsOfTheLoad = counting->mainFileReads;
            retitle(next, 4, QStringLiteral("After, in %1").arg(QString::fromLatin1(c.name)));
            EXPECT_EQ(counting->appends, 1);
            EXPECT_EQ(counting->wholeWrites, 0);
            if (c.name == std::string("the same folder")) {
                EXPECT_EQ(counting->mainFileReads, readsOfTheLoad) << "the main file was read again to name it";
            }
            EXPECT_FALSE(next.takeChangesKeptAside());
        }
        ASSERT_TRUE(foldedAfterTheStoreWent(root(c.folder)));
        EXPECT_TRUE(QDir(folderOf(root(c.folder))).entryList({QStringLiteral("*.other-*")}, QDir::Files).isEmpty());
        AccountFileStore again(realisticAccount(), root(c.folder));
        const AccountStoreDocument reread = runTask(again.load());
        EXPECT_EQ(titleIn(reread, 3), "Before the restart");
        EXPECT_EQ(titleIn(reread, 4), QStringLiteral("After, in %1").arg(QString::fromLatin1(c.name)));
    }
}

// The ways writing can stop half-way: each leaves a store that loads what
// was stored up to there, never less, never an older state over a newer
// one; and one that did not read back whole takes no more lines (the next
// change writes the whole file).
TEST_F(AccountStoreJournal, AnInterruptedJournalLoadsWhatWasStored)
{
    auto store = storeWithRecords();
    retitle(*store, 2, "First");
    retitle(*store, 4, "Second");
    const QList<QByteArray> lines = journalLines(root());
    ASSERT_EQ(lines.size(), 3);
    const QByteArray whole = lines.join('\n') + '\n';
    // As versions that named the main file by place alone wrote it, without
    // checks: still read.
    QString earlier = QString::fromUtf8(whole);
    earlier.remove(QRegularExpression(QStringLiteral("\"check\":\"[0-9a-f]{32}\",")));
    earlier.remove(QRegularExpression(QStringLiteral("\"mainHash\":\"[0-9a-f]{64}\",")));
    ASSERT_FALSE(earlier.contains(QStringLiteral("mainHash")));

    struct Case {
        const char* name;
        QByteArray journal;
        bool corruptMain;
        const char* second; // the title of record 4 once loaded
        bool takesLines;    // a further change is appended
    };
    const std::vector<Case> cases = {
        {"whole", whole, false, "Second", true},
        {"written before entries were named and checked", earlier.toUtf8(), false, "Second", true},
        {"a torn last line", whole + lines[2].left(lines[2].size() / 2), false, "Second", false},
        // The entries after it still count: each states where it leaves things.
        {"a bad line in the middle", lines[0] + '\n' + lines[1] + "\n{\"records\":7}\n" + lines[2] + '\n', false,
         "Second", false},
        {"the main file lost, read from the backup", whole, true, "Second", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray name = "crash" + QByteArray::number(++n);
        crashInto(name.constData(), c.journal);
        if (c.corruptMain) {
            // The backup must be a document of this account for the fall-back.
            ASSERT_EQ(::unlink(QFile::encodeName(file("", name.constData())).constData()), 0);
            QFile::copy(file(""), file(".backup", name.constData()));
            writeAll(file("", name.constData()), "{ not json");
        }
        const QByteArray mainBytes = readAll(file("", name.constData()));
        const QByteArray backupBytes = readAll(file(".backup", name.constData()));

        auto counting = std::make_shared<CountingFileManager>();
        {
            AccountFileStore crashed(realisticAccount(), root(name.constData()), counting);
            const AccountStoreDocument loaded = runTask(crashed.load());
            EXPECT_EQ(titleIn(loaded, 2), "First");
            const QString expected = c.second ? QString(c.second) : titleIn(realisticAccountDocument(20), 4);
            EXPECT_EQ(titleIn(loaded, 4), expected);
            // Reading changes neither file.
            EXPECT_EQ(readAll(file("", name.constData())), mainBytes);
            EXPECT_EQ(readAll(file(".backup", name.constData())), backupBytes);

            // What did not read back was kept aside as the store read it.
            const int writesOfTheRead = counting->wholeWrites;
            retitle(crashed, 6, "After the crash");
            EXPECT_EQ(counting->wholeWrites - writesOfTheRead, c.takesLines ? 0 : 1);
        }
        EXPECT_TRUE(foldedAfterTheStoreWent(root(name.constData())));
        AccountFileStore again(realisticAccount(), root(name.constData()));
        const AccountStoreDocument reread = runTask(again.load());
        EXPECT_EQ(titleIn(reread, 2), "First");
        EXPECT_EQ(titleIn(reread, 6), "After the crash");
        EXPECT_EQ(titleIn(mainFileAlone(root(name.constData())), 6), "After the crash");
    }
}

// A fold that stopped after its new main file was in place leaves the
// journal beside a file that holds it already, and maybe newer changes: the
// journal goes unread, so no entry of it takes back a later change.
TEST_F(AccountStoreJournal, AJournalLeftBesideANewerMainFileIsDropped)
{
    auto store = storeWithRecords();
    retitle(*store, 2, "From the journal");
    const QByteArray leftOver = readAll(file(".journal"));
    runTask(store->mutate([](AccountStoreDocument& document) { document.records.edit(2).record.title = "Later"; }));
    ASSERT_FALSE(QFile::exists(file(".journal")));
    store.reset();
    // The store names its main file as it goes, on a store thread: the left
    // journal is put in place after that, as a fold cut short would leave it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(file(".journal")); }));
    writeAll(file(".journal"), leftOver);

    AccountFileStore reader(realisticAccount(), root());
    EXPECT_EQ(titleIn(runTask(reader.load()), 2), "Later");
    EXPECT_FALSE(QFile::exists(file(".journal")));
    // Kept aside, not deleted; the user is not troubled, as the main file
    // holds it (it was written over what is now the backup).
    const QStringList aside =
        QDir(folderOf(root())).entryList({QStringLiteral("account-store.json.journal.other-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(folderOf(root()) + "/" + aside.front()), leftOver);
    EXPECT_FALSE(reader.takeChangesKeptAside());
}

// A main file put back from an older copy, beside the journal of the file
// it replaced: the journal is not replayed over it (it would take back what
// the user restored only in part), nor deleted; it is kept aside and the
// user is told.
TEST_F(AccountStoreJournal, AJournalOfAnotherMainFileIsKeptAsideAndTheUserTold)
{
    auto store = storeWithRecords();
    const QByteArray older = readAll(file(""));
    runTask(store->mutate([](AccountStoreDocument& document) { document.records.edit(2).record.title = "Whole"; }));
    retitle(*store, 4, "In the journal");
    crashInto("restored", readAll(file(".journal")));
    ASSERT_EQ(::unlink(QFile::encodeName(file("", "restored")).constData()), 0);
    writeAll(file("", "restored"), older);

    AccountFileStore reader(realisticAccount(), root("restored"));
    const AccountStoreDocument loaded = runTask(reader.load());
    EXPECT_EQ(titleIn(loaded, 2), titleIn(realisticAccountDocument(20), 2));
    EXPECT_EQ(titleIn(loaded, 4), titleIn(realisticAccountDocument(20), 4));
    EXPECT_FALSE(QFile::exists(file(".journal", "restored")));
    const QStringList aside =
        QDir(folderOf(root("restored"))).entryList({QStringLiteral("account-store.json.journal.other-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(folderOf(root("restored")) + "/" + aside.front()), readAll(file(".journal")));
    EXPECT_TRUE(reader.takeChangesKeptAside());
    EXPECT_FALSE(reader.takeChangesKeptAside());
}

// A reader of the store learns which records changed since it last asked,
// as long as every change since told the store; otherwise it is told all.
// A whole answer shares the records the store holds instead of copying the
// account; a later change copies only the record it changes, and the answer
// keeps what it was given.
TEST_F(AccountStoreJournal, AnswersShareTheStoredRecordsAndKeepThemThroughLaterChanges)
{
    auto store = storeWithRecords();
    const RecordsUpdate first = runTask(store->recordsSince(std::nullopt));
    const std::shared_ptr<const AccountStoreDocument> before = runTask(store->snapshot());
    ASSERT_EQ(first.records.size(), before->records.size());
    for (std::size_t i = 0; i < first.records.size(); ++i)
        EXPECT_EQ(&first.records[i], &before->records[i]) << i;
    const QString title = first.records[3].record.title;

    retitle(*store, 3, "Changed through the journal");
    runTask(store->mutate([](AccountStoreDocument& document) { document.records.edit(4).record.title = "Changed whole"; }));

    EXPECT_EQ(before->records[3].record.title, title);
    EXPECT_NE(before->records[4].record.title, "Changed whole");
    EXPECT_EQ(first.records[3].record.title, title);
    EXPECT_NE(first.records[4].record.title, "Changed whole");
    const std::shared_ptr<const AccountStoreDocument> after = runTask(store->snapshot());
    EXPECT_EQ(after->records[3].record.title, "Changed through the journal");
    EXPECT_EQ(after->records[4].record.title, "Changed whole");
    for (std::size_t i = 0; i < first.records.size(); ++i) {
        if (i != 3 && i != 4) {
            EXPECT_EQ(&first.records[i], &after->records[i]) << i;
        }
    }
}

TEST_F(AccountStoreJournal, RecordsSinceTellsTheTouchedRecords)
{
    auto store = storeWithRecords();
    const RecordsUpdate first = runTask(store->recordsSince(std::nullopt));
    EXPECT_TRUE(first.whole);
    EXPECT_EQ(first.records.size(), 20u);

    EXPECT_TRUE(runTask(store->recordsSince(first.revision)).unchanged());
    // One change behind: each record the change stored once, however often
    // it was named, and a named ID that is not stored counts as removed.
    const QUuid missing = QUuid::createUuid();
    AccountRecordRepository::RecordChange twice = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        document.records.edit(5).record.title = "Twice";
        const QUuid id = document.records.at(5).record.id;
        return RecordsTouched{{id, missing, id}, {}};
    };
    // One record told as it is stored now, and one ID as removed.
    const auto expectTold = [](const RecordsUpdate& update, const char* title, const QUuid& removed) {
        EXPECT_FALSE(update.whole);
        ASSERT_EQ(update.records.size(), 1u);
        EXPECT_EQ(update.records.front().record.title, title);
        EXPECT_EQ(update.removed, std::vector<QUuid>{removed});
    };
    ASSERT_TRUE(runTask(store->mutateRecords(twice)));
    const RecordsUpdate behind = runTask(store->recordsSince(first.revision));
    expectTold(behind, "Twice", missing);

    retitle(*store, 3, "Told");
    AccountRecordRepository::RecordChange removal = [](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        const QUuid id = document.records.at(8).record.id;
        document.records.erase(document.records.begin() + 8);
        return RecordsTouched{{}, {id}};
    };
    const QUuid removedID = first.records.at(8).record.id;
    ASSERT_TRUE(runTask(store->mutateRecords(removal)));
    const RecordsUpdate told = runTask(store->recordsSince(behind.revision));
    expectTold(told, "Told", removedID);

    runTask(store->mutate([](AccountStoreDocument& document) { document.records.edit(0).record.title = "Untold"; }));
    const RecordsUpdate untold = runTask(store->recordsSince(told.revision));
    EXPECT_TRUE(untold.whole);
    EXPECT_EQ(untold.records.size(), 19u);
    runTask(store->clearMemoryCache());
    EXPECT_TRUE(runTask(store->recordsSince(untold.revision)).whole);
}

// A snapshot never changes under its reader: a change while one is held
// works on a copy, and the store counts it; none is made while nobody
// holds one.
TEST_F(AccountStoreJournal, AChangeCopiesTheDocumentOnlyWhileASnapshotIsHeld)
{
    auto store = storeWithRecords();
    {
        const std::shared_ptr<const AccountStoreDocument> held = runTask(store->snapshot());
        const QString before = titleIn(*held, 3);
        retitle(*store, 3, "While held");
        EXPECT_EQ(titleIn(*held, 3), before);
        EXPECT_EQ(store->documentCopies(), 1u);
    }
    retitle(*store, 3, "Nobody holds it");
    (void)runTask(store->recordsSince(std::nullopt));
    retitle(*store, 4, "Still nobody");
    EXPECT_EQ(store->documentCopies(), 1u);
    EXPECT_EQ(titleIn(*runTask(store->snapshot()), 4), "Still nobody");
}

// A journal that is there but cannot be read (a failing disk, a permission
// changed by hand) fails the load, and no change is stored over it: the
// whole save that follows would remove the entries it holds. Once it reads
// again, they are all there.
TEST_F(AccountStoreJournal, AJournalThatCannotBeReadFailsTheLoadAndIsKept)
{
    {
        auto writer = storeWithRecords();
        retitle(*writer, 3, "Only in the journal");
        crashInto("crashed", readAll(file(".journal")));
    }
    const QByteArray journal = readAll(file(".journal", "crashed"));

    files->journalUnreadable = true;
    AccountFileStore unreadable(realisticAccount(), root("crashed"), files);
    EXPECT_THROW(runTask(unreadable.load()), FileSystemError);
    AccountRecordRepository::RecordChange change = [](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        document.records.edit(0).record.title = "Changed meanwhile";
        return RecordsTouched{{document.records.at(0).record.id}, {}};
    };
    EXPECT_THROW(runTask(unreadable.mutateRecords(change)), FileSystemError);
    EXPECT_EQ(readAll(file(".journal", "crashed")), journal);

    files->journalUnreadable = false;
    AccountFileStore readable(realisticAccount(), root("crashed"), files);
    EXPECT_EQ(titleIn(runTask(readable.load()), 3), "Only in the journal");
}

// A local change touches only its own record's queued mutations and leaves
// them last: its line holds those alone, not the whole queue, and a reader
// rebuilds the same queue in the same order. A change that queued its
// mutation first states every record queued from there on.
TEST_F(AccountStoreJournal, ALocalChangeKeepsOnlyItsOwnQueuedMutations)
{
    auto store = storeWithRecords();
    const auto queue = [&](std::size_t index, bool first) {
        AccountRecordRepository::RecordChange change = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
            const LocalRecordEnvelope& envelope = document.records.at(index);
            std::erase_if(document.pendingMutations, [&](const PendingMutation& m) { return m.recordID == envelope.record.id; });
            PendingMutation mutation;
            mutation.id = QUuid::createUuid();
            mutation.ownerID = realisticAccount();
            mutation.recordID = envelope.record.id;
            mutation.operation = RecordMutationOperation::update;
            mutation.record = envelope.record;
            mutation.createdAt = envelope.record.updatedAt;
            auto& q = document.pendingMutations;
            q.insert(first ? q.begin() : q.end(), std::move(mutation));
            return RecordsTouched{{envelope.record.id}, {}, true};
        };
        EXPECT_TRUE(runTask(store->mutateRecords(change)));
    };
    const auto encodedQueue = [](const AccountStoreDocument& document) {
        return json::encodeBytes(document.pendingMutations, json::Format::Compact, kFileContext);
    };
    struct Case {
        const char* what;
        std::size_t index;
        bool first;
        bool wholeQueue;
    };
    const Case cases[] = {
        {"a first queued change", 3, false, false},
        {"another record's", 9, false, false},
        {"the first record's again", 3, false, false},
        {"a change queued first", 11, true, false},
        {"a record queued before the change", 7, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue(c.index, c.first);
        const QByteArray line = journalLines(root()).back();
        EXPECT_EQ(line.contains("\"pendingMutations\""), c.wholeQueue);
        EXPECT_EQ(line.contains("\"pendingOf\""), !c.wholeQueue);
        AccountFileStore reader(realisticAccount(), root());
        EXPECT_EQ(encodedQueue(runTask(reader.load())), encodedQueue(runTask(store->load())));
    }
    EXPECT_EQ(files->wholeWrites, 1);
}

// Changes that do not say what they did to the queue (the sync engine's:
// marking a record on its way, an acknowledged push, a retry booked) are
// stated by how the queue moved on from the stored one: a burst of queued
// creates pushed one by one costs each line its own mutations, not the
// queue left. A reader always rebuilds the same queue in the same order.
TEST_F(AccountStoreJournal, AChangeStatesOnlyTheQueuedMutationsItMoved)
{
    // Large enough that the journal takes every line below.
    auto store = std::make_shared<AccountFileStore>(realisticAccount(), root(), files);
    runTask(store->save(realisticAccountDocument(400)));
    AccountRecordRepository::RecordChange queueAll = [](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        document.pendingMutations.clear();
        for (std::size_t i = 0; i < 8; ++i) {
            PendingMutation mutation;
            mutation.id = QUuid::createUuid();
            mutation.ownerID = realisticAccount();
            mutation.recordID = document.records.at(i).record.id;
            mutation.operation = RecordMutationOperation::update;
            mutation.record = document.records.at(i).record;
            mutation.createdAt = document.records.at(i).record.updatedAt;
            document.pendingMutations.push_back(std::move(mutation));
        }
        return RecordsTouched{};
    };
    ASSERT_TRUE(runTask(store->mutateRecords(queueAll)));
    // A queue of one mutation for each of eight records, in their order:
    // the line states all of them.
    const QByteArray wholeQueueLine = journalLines(root()).back();
    ASSERT_GE(QJsonDocument::fromJson(wholeQueueLine).object().value("pendingOf").toArray().size(), 8);

    // Each edit answers the record whose queued mutations it is about; a
    // change that says so ("told") names that record as the only one whose
    // queue it touched, the others name a record and say nothing.
    using Edit = std::function<QUuid(AccountStoreDocument&)>;
    struct Case {
        const char* what;
        bool told;
        Edit edit;
        // The records the line states the queue of.
        std::size_t statedRecords;
    };
    using Queue = std::vector<PendingMutation>;
    const auto markFirst = [](AccountStoreDocument& d) {
        const QUuid id = d.pendingMutations.front().recordID;
        d.records.edit(d.records.indexOf(id)).syncState = RecordSyncState::syncing;
        return id;
    };
    const auto eraseAt = [](std::size_t at) {
        return [at](AccountStoreDocument& d) {
            const QUuid id = d.pendingMutations[at].recordID;
            d.pendingMutations.erase(d.pendingMutations.begin() + std::ptrdiff_t(at));
            return id;
        };
    };
    const auto retryOf = [](bool first) {
        return [first](AccountStoreDocument& d) {
            PendingMutation& m = first ? d.pendingMutations.front() : d.pendingMutations.back();
            m.attemptCount += 1;
            return m.recordID;
        };
    };
    const Case cases[] = {
        {"a record marked on its way", false, markFirst, 0},
        {"a record marked on its way, told", true, markFirst, 0},
        {"the first push acknowledged", false, eraseAt(0), 1},
        {"the first push acknowledged, told", true, eraseAt(0), 1},
        {"one in the middle acknowledged", false, eraseAt(3), 1},
        {"one in the middle acknowledged, told", true, eraseAt(2), 1},
        {"the last one's retry booked", false, retryOf(false), 1},
        {"the last one's retry booked, told", true, retryOf(false), 1},
        {"the first one's retry booked, stating every record behind it", false, retryOf(true), 4},
        {"the first one's retry booked, told", true, retryOf(true), 4},
        {"a told record's mutation moved last as it was, stating every record",
         true,
         [](AccountStoreDocument& d) {
             Queue& q = d.pendingMutations;
             std::rotate(q.begin(), q.begin() + 1, q.end());
             return q.back().recordID;
         },
         4},
        {"two put in the other order, stating every record from there on", false,
         [](AccountStoreDocument& d) {
             std::swap(d.pendingMutations[1], d.pendingMutations[2]);
             return d.pendingMutations[1].recordID;
         },
         3},
        {"the queue emptied", false,
         [](AccountStoreDocument& d) {
             d.pendingMutations.clear();
             return d.records.at(0).record.id;
         },
         4},
    };
    const auto encodedQueue = [](const AccountStoreDocument& document) {
        return json::encodeBytes(document.pendingMutations, json::Format::Compact, kFileContext);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AccountRecordRepository::RecordChange change = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
            return RecordsTouched{{c.edit(document)}, {}, c.told};
        };
        ASSERT_TRUE(runTask(store->mutateRecords(change)));
        const QList<QByteArray> lines = journalLines(root());
        ASSERT_FALSE(lines.isEmpty());
        const QByteArray& line = lines.back();
        EXPECT_FALSE(line.contains("\"pendingMutations\""));
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(entry.value("pendingOf").toArray().size(), qsizetype(c.statedRecords));
        if (c.statedRecords <= 1) {
            EXPECT_LT(line.size() * 2, wholeQueueLine.size());
        }
        AccountFileStore reader(realisticAccount(), root());
        EXPECT_EQ(encodedQueue(runTask(reader.load())), encodedQueue(runTask(store->load())));
    }
    EXPECT_EQ(files->wholeWrites, 1);
}

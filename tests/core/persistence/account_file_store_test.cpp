#include "core/json/json.h"
#include "core/models/commercial_error.h"
#include "core/persistence/account_file_store.h"
#include "faulty_file_manager.h"
#include "support/eventually.h"
#include "support/fs_helpers.h"
#include "support/realistic_records.h"
#include "support/run_task.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tt;
using namespace tt::test;

namespace {

const QUuid kAccount("{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}");
const QUuid kOtherAccount("{0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d}");
const QDateTime kTime = QDateTime::fromString("2026-03-01T09:30:00Z", Qt::ISODate);

// A document told apart from others by its AI workspace folder.
AccountStoreDocument document(const QString& workspace, const QUuid& account = kAccount)
{
    AccountStoreDocument doc = AccountStoreDocument::empty(account, kTime);
    doc.aiPreference.workspacePath = "/work/" + workspace;
    return doc;
}

QByteArray fileBytes(const AccountStoreDocument& doc)
{
    return json::encodeBytes(doc, json::Format::Pretty);
}

template <typename Call>
CommercialError::Case commercialFailure(Call&& call)
{
    try {
        call();
    } catch (const CommercialError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no CommercialError";
    return CommercialError::Case::configurationMissing;
}

class AccountFileStoreTest : public ::testing::Test {
protected:
    QString root() const { return dir.filePath("root"); }
    QString folder() const { return root() + "/6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"; }
    QString mainFile() const { return folder() + "/account-store.json"; }
    QString backupFile() const { return folder() + "/account-store.json.backup"; }

    // Main file "b" with backup "a", written through a store.
    void writeTwoSaves()
    {
        AccountFileStore store(kAccount, root());
        runTask(store.save(document("a")));
        runTask(store.save(document("b")));
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(AccountFileStoreTest, LivesInALowerCaseAccountFolder)
{
    AccountFileStore store(kAccount, root());
    EXPECT_EQ(store.accountID(), kAccount);
    EXPECT_EQ(store.fileURL(), mainFile());
    EXPECT_EQ(store.backupURL(), backupFile());
    EXPECT_TRUE(AccountFileStore(kAccount).fileURL().endsWith(
        "/OrlinCommercial/6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b/account-store.json"));
}

TEST_F(AccountFileStoreTest, ANewAccountGetsAnEmptyDocumentAndNoFiles)
{
    AccountFileStore store(kAccount, root());
    const AccountStoreDocument first = runTask(store.load());
    const AccountStoreDocument second = runTask(store.load());

    EXPECT_EQ(first, second);
    EXPECT_EQ(first.schemaVersion, 1);
    EXPECT_EQ(first.accountID, kAccount);
    EXPECT_TRUE(first.records.empty());
    EXPECT_TRUE(first.pendingMutations.empty());
    EXPECT_TRUE(first.conflicts.empty());
    EXPECT_FALSE(first.migrationReceipt.has_value());
    EXPECT_EQ(first.aiPreference.activeProvider, AIProviderKind::none);
    EXPECT_FALSE(QFileInfo::exists(root()));
}

TEST_F(AccountFileStoreTest, TwoSavesLeaveOwnerOnlyFilesAndTheFirstAsBackup)
{
    AccountFileStore store(kAccount, root());
    runTask(store.save(document("a")));
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(root()), 0700);
    EXPECT_EQ(modeOf(mainFile()), 0600);
    // The first file has its backup from the start: a copy, not a second
    // name, so that damage to the one leaves the other.
    const QByteArray firstBytes = readAll(mainFile());
    EXPECT_EQ(modeOf(backupFile()), 0600);
    EXPECT_EQ(readAll(backupFile()), firstBytes);
    struct stat backupInfo {}, mainInfo {};
    ASSERT_EQ(::stat(QFile::encodeName(backupFile()).constData(), &backupInfo), 0);
    ASSERT_EQ(::stat(QFile::encodeName(mainFile()).constData(), &mainInfo), 0);
    EXPECT_NE(backupInfo.st_ino, mainInfo.st_ino);

    runTask(store.save(document("b")));
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(mainFile()), 0600);
    EXPECT_EQ(modeOf(backupFile()), 0600);
    EXPECT_EQ(readAll(backupFile()), firstBytes);
    EXPECT_EQ(readAll(mainFile()), fileBytes(document("b")));
    // Pretty-printed with sorted keys and slashes as they are.
    EXPECT_TRUE(readAll(mainFile()).contains("\"/work/b\""));
    EXPECT_TRUE(readAll(mainFile()).contains("\n"));
    EXPECT_LT(readAll(mainFile()).indexOf("\"accountID\""), readAll(mainFile()).indexOf("\"aiPreference\""));
    // The backup it replaced is set aside and unlinked off the save's path,
    // so it may still be going when the save is done.
    const QStringList kept{"account-store.json", "account-store.json.backup"};
    EXPECT_TRUE(eventually([&] { return allEntries(folder()) == kept; }))
        << allEntries(folder()).join(QLatin1Char(' ')).toStdString();

    AccountFileStore reopened(kAccount, root());
    EXPECT_EQ(runTask(reopened.load()), document("b"));
}

TEST_F(AccountFileStoreTest, AnUnacceptableMainFileFallsBackOnTheBackupAndChangesNothing)
{
    QByteArray fractional = fileBytes(document("b"));
    fractional.replace("09:30:00Z", "09:30:00.250Z");
    AccountStoreDocument versionTwo = document("b");
    versionTwo.schemaVersion = 2;
    const struct {
        const char* name;
        QByteArray mainBytes;
    } cases[] = {
        {"not JSON", "{ this is not"},
        {"empty file", ""},
        {"missing key", "{\"schemaVersion\": 1}"},
        {"version 2", fileBytes(versionTwo)},
        {"another account", fileBytes(document("b", kOtherAccount))},
        {"date with a fraction", fractional},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root()).removeRecursively();
        writeTwoSaves();
        writeAll(mainFile(), c.mainBytes);
        const QByteArray backupBefore = readAll(backupFile());

        AccountFileStore store(kAccount, root());
        EXPECT_EQ(runTask(store.load()), document("a"));
        EXPECT_EQ(readAll(mainFile()), c.mainBytes);
        EXPECT_EQ(readAll(backupFile()), backupBefore);

        // The unacceptable main file is never copied over the good backup.
        runTask(store.save(document("c")));
        EXPECT_EQ(readAll(mainFile()), fileBytes(document("c")));
        EXPECT_EQ(readAll(backupFile()), backupBefore);
    }
}

TEST_F(AccountFileStoreTest, SavingWithoutALoadStillKeepsAGoodBackupFromABadMainFile)
{
    writeTwoSaves();
    const QByteArray backupBefore = readAll(backupFile());
    writeAll(mainFile(), "garbage");

    AccountFileStore store(kAccount, root());
    runTask(store.save(document("c")));
    EXPECT_EQ(readAll(backupFile()), backupBefore);
    runTask(store.save(document("d")));
    EXPECT_EQ(readAll(backupFile()), fileBytes(document("c")));
}

TEST_F(AccountFileStoreTest, WithoutAUsableBackupTheStoreIsCorruptedAndNothingIsCached)
{
    writeTwoSaves();
    writeAll(mainFile(), "garbage");
    for (const QByteArray& backup : {QByteArray(), QByteArray("also garbage"), fileBytes(document("x", kOtherAccount))}) {
        if (backup.isNull()) {
            QFile::remove(backupFile());
        } else {
            writeAll(backupFile(), backup);
        }
        AccountFileStore store(kAccount, root());
        EXPECT_EQ(commercialFailure([&] { runTask(store.load()); }), CommercialError::Case::accountStoreCorrupted);

        // Nothing was cached: once the file is good again, it is read.
        writeAll(mainFile(), fileBytes(document("repaired")));
        EXPECT_EQ(runTask(store.load()), document("repaired"));
        writeAll(mainFile(), "garbage");
    }
}

TEST_F(AccountFileStoreTest, AMissingMainFileBesideAUsableBackupLoadsTheBackup)
{
    writeTwoSaves();
    QFile::remove(mainFile());
    const QByteArray backupBefore = readAll(backupFile());

    AccountFileStore store(kAccount, root());
    EXPECT_EQ(runTask(store.load()), document("a"));
    EXPECT_FALSE(QFileInfo::exists(mainFile()));

    runTask(store.mutate([](AccountStoreDocument& doc) { doc.aiPreference.activeProvider = AIProviderKind::codex; }));
    AccountStoreDocument expected = document("a");
    expected.aiPreference.activeProvider = AIProviderKind::codex;
    EXPECT_EQ(readAll(mainFile()), fileBytes(expected));
    EXPECT_EQ(readAll(backupFile()), backupBefore);
}

TEST_F(AccountFileStoreTest, AMissingMainFileBesideAnUnusableBackupIsANewAccount)
{
    writeAll(backupFile(), "garbage");
    AccountFileStore store(kAccount, root());
    EXPECT_TRUE(runTask(store.load()).records.empty());
    runTask(store.save(document("a")));
    EXPECT_EQ(readAll(backupFile()), "garbage");
}

TEST_F(AccountFileStoreTest, DocumentsOfAnotherVersionOrAccountAreRefusedBeforeAnyFileIsTouched)
{
    AccountFileStore store(kAccount, root());
    AccountStoreDocument versionZero = document("x");
    versionZero.schemaVersion = 0;
    try {
        runTask(store.save(versionZero));
        FAIL() << "no error";
    } catch (const CommercialError& error) {
        EXPECT_EQ(error.kind(), CommercialError::Case::unsupportedAccountStoreVersion);
        EXPECT_EQ(error.storeVersion(), 0);
    }
    EXPECT_EQ(commercialFailure([&] { runTask(store.save(document("x", kOtherAccount))); }),
              CommercialError::Case::accountMismatch);
    EXPECT_FALSE(QFileInfo::exists(root()));

    runTask(store.save(document("a")));
    EXPECT_EQ(commercialFailure([&] { runTask(store.save(document("x", kOtherAccount))); }),
              CommercialError::Case::accountMismatch);
    EXPECT_EQ(runTask(store.load()), document("a"));
    EXPECT_EQ(readAll(backupFile()), fileBytes(document("a")));
}

TEST_F(AccountFileStoreTest, DatesAreWrittenToTheWholeSecond)
{
    AccountFileStore store(kAccount, root());
    AccountStoreDocument doc = document("a");
    doc.aiPreference.updatedAt = kTime.addMSecs(750);
    runTask(store.save(doc));
    EXPECT_TRUE(readAll(mainFile()).contains("\"2026-03-01T09:30:00Z\""));
    EXPECT_FALSE(readAll(mainFile()).contains("09:30:00."));
    runTask(store.clearMemoryCache());
    EXPECT_EQ(runTask(store.load()), document("a"));
}

TEST_F(AccountFileStoreTest, MutateSavesTheChangeOrNothingWhenTheChangeThrows)
{
    AccountFileStore store(kAccount, root());
    runTask(store.save(document("a")));
    const QByteArray before = readAll(mainFile());

    struct Refused : std::exception {};
    EXPECT_THROW(runTask(store.mutate([](AccountStoreDocument& doc) {
                     doc.aiPreference.workspacePath = "/changed";
                     throw Refused();
                 })),
                 Refused);
    EXPECT_EQ(readAll(mainFile()), before);
    EXPECT_EQ(runTask(store.load()), document("a"));
    EXPECT_EQ(readAll(backupFile()), before);

    // Two changes started together both land: each runs load, change and save whole.
    auto first = store.mutate([](AccountStoreDocument& doc) { doc.aiPreference.activeProvider = AIProviderKind::claude; });
    auto second = store.mutate([](AccountStoreDocument& doc) { doc.aiPreference.workspacePath = "/both"; });
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(store.clearMemoryCache());
    const AccountStoreDocument stored = runTask(store.load());
    EXPECT_EQ(stored.aiPreference.activeProvider, AIProviderKind::claude);
    EXPECT_EQ(stored.aiPreference.workspacePath, std::optional<QString>("/both"));
}

TEST_F(AccountFileStoreTest, TheCacheHidesOutsideChangesUntilCleared)
{
    AccountFileStore store(kAccount, root());
    runTask(store.save(document("a")));
    writeAll(mainFile(), fileBytes(document("outside")));
    EXPECT_EQ(runTask(store.load()), document("a"));
    runTask(store.clearMemoryCache());
    EXPECT_EQ(runTask(store.load()), document("outside"));
}

TEST_F(AccountFileStoreTest, FailingStepsOfASave)
{
    using Op = FaultyFileManager::Op;
    auto files = std::make_shared<FaultyFileManager>();
    AccountFileStore store(kAccount, root(), files);
    runTask(store.save(document("a")));
    runTask(store.save(document("b")));

    // The backup copy fails: the save ends, the main file and the cache stay.
    files->failOn(Op::linkFile);
    EXPECT_THROW(runTask(store.save(document("c"))), FileSystemError);
    EXPECT_EQ(readAll(mainFile()), fileBytes(document("b")));
    EXPECT_EQ(runTask(store.load()), document("b"));

    // The write fails: the main file, the backup and the cache stay (the
    // backup is refreshed only once the new file is ready).
    files->failOn(Op::writeFile);
    EXPECT_THROW(runTask(store.save(document("c"))), FileSystemError);
    EXPECT_EQ(readAll(mainFile()), fileBytes(document("b")));
    EXPECT_EQ(readAll(backupFile()), fileBytes(document("a")));
    EXPECT_EQ(runTask(store.load()), document("b"));

    // Setting the permissions fails after the new file is in place: the
    // error comes back, and the cache holds what the disk holds.
    files->failOn(Op::setPermissions);
    EXPECT_THROW(runTask(store.save(document("c"))), FileSystemError);
    EXPECT_EQ(readAll(mainFile()), fileBytes(document("c")));
    EXPECT_EQ(runTask(store.load()), document("c"));
    EXPECT_EQ(readAll(backupFile()), fileBytes(document("b")));

    // The folder cannot be made: nothing changes.
    files->failOn(Op::createDirectory);
    QDir(folder()).removeRecursively();
    EXPECT_THROW(runTask(store.save(document("d"))), FileSystemError);
    EXPECT_EQ(runTask(store.load()), document("c"));
}

// A date the file cannot carry would be written but never read back: the
// next start would fall back on the backup or fail. The save is refused first.
// A record far down a large document that would not read back is named by
// its place, as a record of a small one is, and the file stays as it was.
TEST_F(AccountFileStoreTest, ARefusedRecordOfALargeDocumentIsNamedAndNothingIsReplaced)
{
    AccountFileStore store(kAccount, root());
    runTask(store.save(document("a")));
    const QByteArray before = readAll(mainFile());
    AccountStoreDocument large = realisticAccountDocument(3000);
    large.records.edit(2100).record.updatedAt = QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
    large.records.edit(2900).record.createdAt = QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
    try {
        runTask(store.save(large));
        ADD_FAILURE() << "the save went through";
    } catch (const json::DecodingError& error) {
        EXPECT_EQ(error.keyPath(), "records[2100].record.updatedAt");
    }
    EXPECT_EQ(readAll(mainFile()), before);
    EXPECT_EQ(runTask(store.load()), document("a"));
    EXPECT_EQ(allEntries(folder()), (QStringList{"account-store.json", "account-store.json.backup"}));
    EXPECT_EQ(readAll(backupFile()), before);
}

// A change works on the cached document itself: one that fails half-way
// leaves nothing of itself behind, because the file is read again.
TEST_F(AccountFileStoreTest, AChangeThatFailsHalfWayIsForgottenAndTheFileReadAgain)
{
    using Op = FaultyFileManager::Op;
    auto files = std::make_shared<FaultyFileManager>();
    AccountFileStore store(kAccount, root(), files);
    runTask(store.save(document("a")));
    const int reads = files->calls(Op::readFile);

    struct Refused : std::exception {};
    EXPECT_THROW(runTask(store.mutate([](AccountStoreDocument& doc) {
                     doc.aiPreference.workspacePath = "/half-way";
                     doc.records.clear();
                     throw Refused();
                 })),
                 Refused);
    EXPECT_EQ(runTask(store.load()), document("a"));
    EXPECT_EQ(files->calls(Op::readFile), reads + 1);

    // A save that fails after the change: the same.
    files->failOn(Op::writeFile);
    EXPECT_THROW(runTask(store.mutate([](AccountStoreDocument& doc) { doc.aiPreference.workspacePath = "/lost"; })),
                 FileSystemError);
    EXPECT_EQ(runTask(store.load()), document("a"));
    EXPECT_EQ(files->calls(Op::readFile), reads + 2);
}

TEST_F(AccountFileStoreTest, ADocumentThatWouldNotReadBackIsRefusedBeforeAnythingIsTouched)
{
    AccountFileStore store(kAccount, root());
    AccountStoreDocument unwritable = document("far");
    unwritable.aiPreference.updatedAt = QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_THROW(runTask(store.save(unwritable)), json::DecodingError);
    EXPECT_FALSE(QFileInfo::exists(root()));

    runTask(store.save(document("a")));
    runTask(store.save(document("b")));
    EXPECT_THROW(runTask(store.mutate([](AccountStoreDocument& doc) {
                     doc.integrations.updatedAt = QDateTime(QDate(-1, 6, 1), QTime(0, 0), Qt::UTC);
                 })),
                 json::DecodingError);
    EXPECT_EQ(readAll(mainFile()), fileBytes(document("b")));
    EXPECT_EQ(readAll(backupFile()), fileBytes(document("a")));
    EXPECT_EQ(runTask(store.load()), document("b"));
}

// With no backup to protect, a main file that does not load is kept as the
// backup by the next save instead of being overwritten: the only copy of the
// account's data may still be repaired by hand.
TEST_F(AccountFileStoreTest, ABadMainFileWithoutABackupIsKeptAsTheBackup)
{
    writeAll(mainFile(), "{\"damaged\": true");
    AccountFileStore store(kAccount, root());
    EXPECT_EQ(commercialFailure([&] { runTask(store.load()); }), CommercialError::Case::accountStoreCorrupted);
    runTask(store.save(document("a")));
    EXPECT_EQ(readAll(backupFile()), "{\"damaged\": true");
    EXPECT_EQ(readAll(mainFile()), fileBytes(document("a")));
    EXPECT_EQ(modeOf(backupFile()), 0600);

    // Saved without a load before: the same.
    writeAll(mainFile(), "garbage");
    QFile::remove(backupFile());
    AccountFileStore fresh(kAccount, root());
    runTask(fresh.save(document("b")));
    EXPECT_EQ(readAll(backupFile()), "garbage");
}

// Saves killed halfway leave their temporary files beside the store; the
// store removes its own when it loads and leaves everything else alone.
TEST_F(AccountFileStoreTest, LoadingRemovesTheTemporaryFilesOfInterruptedSaves)
{
    writeTwoSaves();
    const QStringList leftovers{".account-store.json.tmp-a1B2c3", ".account-store.json.tmp-ZZZZZZ",
                                ".account-store.json.backup.tmp-q9W8e7", ".account-store.json.journal.tmp-k4L5m6"};
    for (const QString& name : leftovers) {
        writeAll(folder() + "/" + name, "{\"half\":");
    }
    writeAll(folder() + "/.account-store.json.tmp-notes.txt", "someone else's");
    writeAll(folder() + "/attachments.tmp-abcdef", "someone else's");

    AccountFileStore store(kAccount, root());
    EXPECT_EQ(runTask(store.load()), document("b"));
    EXPECT_EQ(allEntries(folder()),
              (QStringList{".account-store.json.tmp-notes.txt", "account-store.json", "account-store.json.backup",
                           "account-store.json.journal", "attachments.tmp-abcdef"}));
}

// The backup is the previous file under a second name: a save neither reads
// the current file nor copies it.
TEST_F(AccountFileStoreTest, TheBackupIsTheReplacedFileItself)
{
    using Op = FaultyFileManager::Op;
    auto files = std::make_shared<FaultyFileManager>();
    AccountFileStore store(kAccount, root(), files);
    runTask(store.save(document("a")));
    struct stat before {};
    ::stat(QFile::encodeName(mainFile()).constData(), &before);
    const int reads = files->calls(Op::readFile);
    const int copies = files->calls(Op::copyFile); // the first file's backup

    runTask(store.mutate([](AccountStoreDocument& doc) { doc.aiPreference.workspacePath = "/work/b"; }));
    struct stat backup {};
    ::stat(QFile::encodeName(backupFile()).constData(), &backup);
    EXPECT_EQ(backup.st_ino, before.st_ino);
    EXPECT_EQ(readAll(backupFile()), fileBytes(document("a")));
    EXPECT_EQ(files->calls(Op::readFile), reads);
    EXPECT_EQ(files->calls(Op::copyFile), copies);
    EXPECT_EQ(modeOf(backupFile()), 0600);
}

// The file a large, varied document becomes is byte for byte what the
// writer that built a QJsonValue first made of it.
// (Large enough to be written in many pieces.)
TEST_F(AccountFileStoreTest, TheFileIsWhatTheValueWriterMakesOfTheDocument)
{
    const AccountStoreDocument large = realisticAccountDocument(2500);
    AccountFileStore store(kAccount, root());
    runTask(store.save(large));
    const json::Context fileContext{json::DateStyle::WholeSecond};
    EXPECT_EQ(readAll(mainFile()), json::serialize(json::encode(large, fileContext), json::Format::Pretty));
    AccountFileStore reopened(kAccount, root());
    EXPECT_EQ(runTask(reopened.load()), large);
}

TEST_F(AccountFileStoreTest, ASnapshotStaysAsItWasAndIsCopiedOnlyWhileHeld)
{
    AccountFileStore store(kAccount, root());
    runTask(store.save(document("a")));
    std::shared_ptr<const AccountStoreDocument> held = runTask(store.snapshot());
    ASSERT_TRUE(held);
    EXPECT_EQ(runTask(store.snapshot()).get(), held.get()) << "nothing changed: the same document";

    runTask(store.mutate([](AccountStoreDocument& doc) { doc.aiPreference.workspacePath = "/work/b"; }));
    EXPECT_EQ(*held, document("a")) << "a held snapshot never changes";
    EXPECT_EQ(runTask(store.load()), document("b"));
    std::shared_ptr<const AccountStoreDocument> next = runTask(store.snapshot());
    EXPECT_NE(next.get(), held.get());
    EXPECT_EQ(*next, document("b"));

    // A change that finds nothing to do keeps the held snapshot current.
    EXPECT_FALSE(runTask(store.mutateIfNeeded([](AccountStoreDocument&) { return false; })));
    EXPECT_EQ(runTask(store.snapshot()).get(), next.get());

    // Held by nobody, the cached document itself is changed, not a copy.
    const AccountStoreDocument* cached = next.get();
    held.reset();
    next.reset();
    runTask(store.mutate([](AccountStoreDocument& doc) { doc.aiPreference.workspacePath = "/work/c"; }));
    EXPECT_FALSE(runTask(store.mutateIfNeeded([](AccountStoreDocument&) { return false; })));
    next = runTask(store.snapshot());
    EXPECT_EQ(next.get(), cached) << "changed in place";
    EXPECT_EQ(*next, document("c"));

    // A snapshot taken before the cache is forgotten stays; the next one is the file's.
    writeAll(mainFile(), fileBytes(document("outside")));
    runTask(store.clearMemoryCache());
    EXPECT_EQ(*runTask(store.snapshot()), document("outside"));
    EXPECT_EQ(*next, document("c"));
}

TEST_F(AccountFileStoreTest, AChangeThatFailsLeavesAHeldSnapshotAsItWas)
{
    AccountFileStore store(kAccount, root());
    runTask(store.save(document("a")));
    const std::shared_ptr<const AccountStoreDocument> held = runTask(store.snapshot());
    struct Refused : std::exception {};
    EXPECT_THROW(runTask(store.mutate([](AccountStoreDocument& doc) {
                     doc.aiPreference.workspacePath = "/changed";
                     throw Refused();
                 })),
                 Refused);
    EXPECT_EQ(*held, document("a"));
    EXPECT_EQ(*runTask(store.snapshot()), document("a"));
}

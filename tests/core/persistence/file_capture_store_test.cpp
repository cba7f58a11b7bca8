/*
 * Runs FileCaptureStore on real files in a temporary folder and checks three things against each
 * other: the bytes on disk, the document load() returns, and the errors thrown. Store calls give
 * tasks, which runTask carries out before the next check. A store answers from its cache once it
 * has a document, so tests open a second store on the same path to see what the disk really holds.
 * Many tests turn on the backup: a save normally keeps the former main file there, but must not
 * replace a good backup with a main file that does not load.
 */
#include "capture_store_fixtures.h"
#include "core/models/orlin_error.h"
#include "core/persistence/file_capture_store.h"
#include "faulty_file_manager.h"
#include "support/fs_helpers.h"
#include "support/realistic_records.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tt;
using namespace tt::test;

namespace {

// Each test gets its own temporary folder, deleted with the fixture. The store's folder inside it
// is not created here, so tests can check when the store itself creates it.
class FileCaptureStoreTest : public ::testing::Test {
protected:
    QString folder() const { return dir.filePath("Orlin"); }
    QString mainFile() const { return folder() + "/orlin-store.json"; }
    QString backupFile() const { return mainFile() + ".backup"; }

    std::vector<QString> titles(const StoreDocument& doc)
    {
        std::vector<QString> result;
        for (const Capture& c : doc.captures) {
            result.push_back(c.title);
        }
        return result;
    }

    // A version-1 file holding the given captures (and a key it never knew).
    QByteArray versionOneBytes(const std::vector<Capture>& captures)
    {
        // The current encoding of the captures serves for version 1 as well; only the version
        // number is overwritten. The extra key makes the bytes differ from what the store writes,
        // so a file that was kept can be told from one that was written anew.
        QJsonObject object = json::encode(storeWith(captures)).toObject();
        object["schemaVersion"] = 1;
        object["legacyFlag"] = true;
        return QJsonDocument(object).toJson();
    }

    QTemporaryDir dir;
};

// Runs `call` and returns the kind of the OrlinError it throws. An exception of another type is
// not caught here and fails the test on its own.
OrlinError::Case orlinFailure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const OrlinError& error) {
        return error.kind();
    }
    // FAIL() returns without a value and so cannot be used in this function. ADD_FAILURE() records
    // the failure and goes on; the value returned after it only satisfies the return type.
    ADD_FAILURE() << "no OrlinError";
    return OrlinError::Case::invalidResponse;
}

} // namespace

TEST_F(FileCaptureStoreTest, ItsFilesAreWhereTheyBelong)
{
    FileCaptureStore store(mainFile());
    EXPECT_EQ(store.fileURL(), mainFile());
    EXPECT_EQ(store.backupURL(), folder() + "/orlin-store.json.backup");
    // Only the end of the default path is compared, so the test does not depend on where the
    // folder lies.
    EXPECT_TRUE(FileCaptureStore().fileURL().endsWith("/Orlin/orlin-store.json"));
}

TEST_F(FileCaptureStoreTest, AFreshInstallationWritesNothingUntilTheFirstSave)
{
    FileCaptureStore store(mainFile());
    const StoreDocument empty = runTask(store.load());
    EXPECT_EQ(empty.schemaVersion, 2);
    EXPECT_TRUE(empty.captures.empty());
    EXPECT_FALSE(empty.destinations.has_value());
    // Loading must not create the folder either, only the first save does.
    EXPECT_FALSE(QFileInfo::exists(folder()));

    runTask(store.upsert(storedCapture(1)));
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(mainFile()), 0600);
    // There was no earlier main file to keep, so the first save makes no backup.
    EXPECT_FALSE(QFileInfo::exists(backupFile()));
    const QByteArray first = readAll(mainFile());

    runTask(store.upsert(storedCapture(2)));
    EXPECT_EQ(modeOf(backupFile()), 0600);
    // The backup is one save behind: after the second save it holds exactly what the first one
    // wrote. The listing below also shows that no temporary file is left.
    EXPECT_EQ(readAll(backupFile()), first);
    EXPECT_EQ(allEntries(folder()), (QStringList{"orlin-store.json", "orlin-store.json.backup"}));
}

TEST_F(FileCaptureStoreTest, AVersionOneFileIsUpgradedInMemoryOnly)
{
    const QByteArray v1 = versionOneBytes({storedCapture(1), storedCapture(2)});
    writeAll(mainFile(), v1);
    FileCaptureStore store(mainFile());

    const StoreDocument loaded = runTask(store.load());
    // storeWith() leaves schemaVersion at its default of 2, so this equality covers the upgraded
    // version number as well as the captures.
    EXPECT_EQ(loaded, storeWith({storedCapture(1), storedCapture(2)}));
    EXPECT_EQ(readAll(mainFile()), v1);

    runTask(store.saveDestinations(someDestinations()));
    // The first save after the upgrade keeps the version-1 bytes as the backup, unknown key
    // included, while the main file is written in the current form.
    EXPECT_EQ(readAll(backupFile()), v1);
    EXPECT_EQ(readAll(mainFile()), storeFileBytes(storeWith({storedCapture(1), storedCapture(2)}, someDestinations())));
}

TEST_F(FileCaptureStoreTest, AnUnusableMainFileFallsBackOnTheBackupAndChangesNothing)
{
    StoreDocument versionThree = storeWith({storedCapture(9)});
    versionThree.schemaVersion = 3;
    QByteArray brokenDestinations = storeFileBytes(storeWith({storedCapture(9)}, someDestinations()));
    // Renaming one key leaves valid JSON of the right version whose destinations do not decode.
    // The whole file then counts as unusable; its captures are not rescued without them.
    brokenDestinations.replace("\"parentPageID\"", "\"parentPage\"");
    QByteArray fractional = storeFileBytes(storeWith({storedCapture(9)}));
    // Replaces every occurrence, so both createdAt and updatedAt get the fraction. The store
    // writes whole seconds and accepts nothing else when reading.
    fractional.replace("09:30:00Z", "09:30:00.250Z");
    const struct {
        const char* name;
        QByteArray mainBytes;
    } cases[] = {
        {"not JSON", "not json at all"},
        {"version 3", storeFileBytes(versionThree)},
        {"version 2 with broken destinations", brokenDestinations},
        {"a version-1 file with a broken capture", "{\"schemaVersion\": 1, \"captures\": [{}]}"},
        {"a date with a fraction of a second", fractional},
    };
    const StoreDocument good = storeWith({storedCapture(1)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(mainFile(), c.mainBytes);
        writeAll(backupFile(), storeFileBytes(good));

        // A new store for each case, since the cached document of the last one would hide the
        // files just written.
        FileCaptureStore store(mainFile());
        EXPECT_EQ(runTask(store.load()), good);
        EXPECT_EQ(readAll(mainFile()), c.mainBytes);
        EXPECT_EQ(readAll(backupFile()), storeFileBytes(good));

        // The next save writes the main file and keeps the good backup.
        runTask(store.upsert(storedCapture(2, storeTime(5))));
        // The save builds on the document loaded from the backup, so capture 1 is still there and
        // capture 9 of the bad file is gone. Capture 2, at 09:35, comes before capture 1, at
        // 09:30.
        EXPECT_EQ(readAll(mainFile()), storeFileBytes(storeWith({storedCapture(2, storeTime(5)), storedCapture(1)})));
        EXPECT_EQ(readAll(backupFile()), storeFileBytes(good));
    }
}

// Other programs and older builds read this file: its form is fixed.
TEST_F(FileCaptureStoreTest, TheFileIsSortedPrettyJsonWithWholeSecondDatesAndPlainSlashes)
{
    FileCaptureStore store(mainFile());
    // The fraction is cut off, not rounded: 09:30:00.750 is written as 09:30:00Z, where rounding
    // would give 09:30:01Z.
    Capture capture = storedCapture(1, storeTime().addMSecs(750));
    runTask(store.upsert(capture));
    const QByteArray bytes = readAll(mainFile());

    EXPECT_TRUE(bytes.contains("https://example.com/1\"")) << bytes.constData();
    EXPECT_FALSE(bytes.contains("\\/"));
    EXPECT_TRUE(bytes.contains("\"2026-03-01T09:30:00Z\""));
    EXPECT_FALSE(bytes.contains("09:30:00."));
    EXPECT_TRUE(bytes.contains(capture.id.toString(QUuid::WithoutBraces).toUpper().toUtf8()));
    // One member per line, indented.
    EXPECT_TRUE(bytes.contains("\n  \"schemaVersion\""));
    // Two spaces for each level: the document's own members are indented by two, those of a
    // capture by six, because it is an object inside an array.
    EXPECT_TRUE(bytes.contains("\n      \"title\""));
    EXPECT_LT(bytes.indexOf("\"captures\""), bytes.indexOf("\"schemaVersion\""));
    EXPECT_LT(bytes.indexOf("\"body\""), bytes.indexOf("\"createdAt\""));
    EXPECT_LT(bytes.indexOf("\"createdAt\""), bytes.indexOf("\"title\""));

    FileCaptureStore reopened(mainFile());
    EXPECT_EQ(runTask(reopened.load()).captures.at(0).createdAt, storeTime());
}

TEST_F(FileCaptureStoreTest, AnUnusableMainFileWithoutAUsableBackupIsCorrupted)
{
    writeAll(mainFile(), "not json");
    FileCaptureStore store(mainFile());
    EXPECT_EQ(orlinFailure([&] { runTask(store.load()); }), OrlinError::Case::storeCorrupted);
    // Valid JSON, but of a version the store does not read, so the backup is no more usable than
    // the main file.
    writeAll(backupFile(), "{\"schemaVersion\": 7, \"captures\": []}");
    EXPECT_EQ(orlinFailure([&] { runTask(store.load()); }), OrlinError::Case::storeCorrupted);
    // Failures cache nothing.
    writeAll(mainFile(), storeFileBytes(storeWith({storedCapture(3)})));
    // The same store that failed twice now loads the repaired file.
    EXPECT_EQ(runTask(store.load()), storeWith({storedCapture(3)}));
}

TEST_F(FileCaptureStoreTest, AMissingMainFileBesideAUsableBackupLoadsTheBackup)
{
    const StoreDocument good = storeWith({storedCapture(1)}, someDestinations());
    writeAll(backupFile(), storeFileBytes(good));
    FileCaptureStore store(mainFile());
    EXPECT_EQ(runTask(store.load()), good);
    EXPECT_FALSE(QFileInfo::exists(mainFile()));

    FileCaptureStore other(dir.filePath("other/orlin-store.json"));
    writeAll(other.backupURL(), "garbage");
    // With no main file, a bad backup counts as a fresh installation and gives an empty document.
    // It is storeCorrupted only when an unusable main file is there too, as in the test above.
    EXPECT_EQ(runTask(other.load()), StoreDocument{});
    runTask(other.upsert(storedCapture(1)));
    // This save had no main file to keep, so the backup stays as it was, even though it is
    // garbage.
    EXPECT_EQ(readAll(other.backupURL()), "garbage");
}

TEST_F(FileCaptureStoreTest, UpsertReplacesInPlaceAndOrdersNewestFirstStably)
{
    FileCaptureStore store(mainFile());
    runTask(store.upsert(storedCapture(1, storeTime(1))));
    runTask(store.upsert(storedCapture(2, storeTime(3))));
    runTask(store.upsert(storedCapture(3, storeTime(2))));
    // Saved at minutes 1, 3 and 2, so newest first gives captures 2, 3, 1.
    EXPECT_EQ(titles(runTask(store.load())), (std::vector<QString>{"capture 2", "capture 3", "capture 1"}));

    // Replacing keeps the count; the list is sorted again.
    Capture moved = storedCapture(1, storeTime(4));
    moved.title = "capture 1 again";
    runTask(store.upsert(moved));
    EXPECT_EQ(titles(runTask(store.load())), (std::vector<QString>{"capture 1 again", "capture 2", "capture 3"}));

    // Equal times keep their order; a new one goes after stored ones of the same time.
    runTask(store.upsert(storedCapture(4, storeTime(3))));
    runTask(store.upsert(storedCapture(5, storeTime(3))));
    EXPECT_EQ(titles(runTask(store.load())),
              (std::vector<QString>{"capture 1 again", "capture 2", "capture 4", "capture 5", "capture 3"}));
    // Same identifier and same time, new title. The capture must stay between 2 and 5; removing it
    // and adding it again would put it behind 5.
    Capture retitled = storedCapture(4, storeTime(3));
    retitled.title = "capture 4 retitled";
    runTask(store.upsert(retitled));
    EXPECT_EQ(titles(runTask(store.load())),
              (std::vector<QString>{"capture 1 again", "capture 2", "capture 4 retitled", "capture 5", "capture 3"}));

    FileCaptureStore reopened(mainFile());
    EXPECT_EQ(runTask(reopened.load()), runTask(store.load()));
}

TEST_F(FileCaptureStoreTest, UpsertReplacesOnlyTheFirstOfDuplicateIdentifiers)
{
    // Both captures have the same identifier, as it depends only on the number. The file is
    // written directly because upsert would replace the first instead of adding a second.
    writeAll(mainFile(), storeFileBytes(storeWith({storedCapture(1), storedCapture(1)})));
    FileCaptureStore store(mainFile());
    Capture changed = storedCapture(1);
    changed.title = "changed";
    runTask(store.upsert(changed));
    EXPECT_EQ(titles(runTask(store.load())), (std::vector<QString>{"changed", "capture 1"}));

    // Unlike upsert, deleting takes every capture with the identifier.
    runTask(store.deleteCapture(changed.id));
    EXPECT_TRUE(runTask(store.load()).captures.empty());
}

TEST_F(FileCaptureStoreTest, DeletingAnUnknownIdentifierStillRewritesTheFile)
{
    FileCaptureStore store(mainFile());
    runTask(store.upsert(storedCapture(1)));
    // A marker that shows whether the delete saved anything: a save replaces it with the former
    // main file. As the document did not change, main file and backup then hold the same bytes.
    writeAll(backupFile(), "stale");
    runTask(store.deleteCapture(storedCapture(99).id));
    EXPECT_EQ(runTask(store.load()).captures.size(), 1u);
    EXPECT_EQ(readAll(backupFile()), readAll(mainFile()));
}

TEST_F(FileCaptureStoreTest, RemovingTheDestinationsLeavesTheKeyOut)
{
    FileCaptureStore store(mainFile());
    runTask(store.saveDestinations(someDestinations()));
    EXPECT_TRUE(readAll(mainFile()).contains("\"destinations\""));
    // An empty optional removes the destinations. The key is left out of the file altogether, not
    // written as null.
    runTask(store.saveDestinations(std::nullopt));
    EXPECT_FALSE(readAll(mainFile()).contains("\"destinations\""));
    FileCaptureStore reopened(mainFile());
    EXPECT_FALSE(runTask(reopened.load()).destinations.has_value());
}

TEST_F(FileCaptureStoreTest, TheCachedDocumentIsServedEvenAfterOutsideChanges)
{
    FileCaptureStore store(mainFile());
    runTask(store.upsert(storedCapture(1)));
    // Puts a valid document without captures in the file behind the store's back. The store does
    // not look at the file again and still returns its one capture.
    writeAll(mainFile(), storeFileBytes(storeWith({})));
    EXPECT_EQ(runTask(store.load()).captures.size(), 1u);
}

TEST_F(FileCaptureStoreTest, AnotherVersionIsRefusedBeforeAnythingIsTouched)
{
    FileCaptureStore store(mainFile());
    StoreDocument versionOne = storeWith({storedCapture(1)});
    versionOne.schemaVersion = 1;
    try {
        runTask(store.save(versionOne));
        FAIL() << "no error";
    } catch (const OrlinError& error) {
        EXPECT_EQ(error.kind(), OrlinError::Case::unsupportedStoreVersion);
        EXPECT_EQ(error.storeVersion(), 1);
    }
    // The version is checked first, so a refused save does not even create the folder.
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(FileCaptureStoreTest, FailingStepsOfASave)
{
    using Op = FaultyFileManager::Op;
    // Shared with the store, so the test can choose the next call to fail while the store is in
    // use. Each failOn() counts from the calls made so far and fails one call only; later saves go
    // through again.
    auto files = std::make_shared<FaultyFileManager>();
    FileCaptureStore store(mainFile(), files);
    runTask(store.upsert(storedCapture(1)));

    // A failed refresh of the backup does not stop the save.
    files->failOn(Op::linkFile);
    runTask(store.upsert(storedCapture(2)));
    EXPECT_EQ(runTask(store.load()).captures.size(), 2u);
    // The link was the step that failed, and the first save had made no backup, so there is still
    // none.
    EXPECT_FALSE(QFileInfo::exists(backupFile()));

    // A failed write leaves the file and the cache as they were.
    files->failOn(Op::writeFile);
    EXPECT_THROW(runTask(store.upsert(storedCapture(3))), FileSystemError);
    EXPECT_EQ(runTask(store.load()).captures.size(), 2u);

    // Permissions fail after the new file is in place: the cache follows the disk.
    files->failOn(Op::setPermissions);
    EXPECT_THROW(runTask(store.upsert(storedCapture(3))), FileSystemError);
    // The save threw, yet its document is already the one on disk. A cache still at two captures
    // would make the next save drop the third.
    EXPECT_EQ(runTask(store.load()).captures.size(), 3u);
    FileCaptureStore reopened(mainFile());
    EXPECT_EQ(runTask(reopened.load()), runTask(store.load()));
}

// A date the file cannot carry (its year needs five digits or a sign) would be
// written but never read back: the save is refused and nothing changes.
TEST_F(FileCaptureStoreTest, ADocumentThatWouldNotReadBackIsRefusedBeforeAnythingIsTouched)
{
    FileCaptureStore store(mainFile());
    runTask(store.upsert(storedCapture(1)));
    // The second save creates the backup, so the test can check that a refused save leaves both
    // files alone.
    runTask(store.upsert(storedCapture(2)));
    const QByteArray mainBefore = readAll(mainFile());
    const QByteArray backupBefore = readAll(backupFile());
    const StoreDocument cachedBefore = runTask(store.load());

    for (const QDateTime& when : {QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC),
                                  QDateTime(QDate(-5, 1, 1), QTime(0, 0), Qt::UTC)}) {
        SCOPED_TRACE(when.toString(Qt::ISODate).toStdString());
        // The error is the one for reading, not for writing: the document is refused because its
        // encoded form does not decode.
        EXPECT_THROW(runTask(store.upsert(storedCapture(3, when))), json::DecodingError);
        EXPECT_EQ(readAll(mainFile()), mainBefore);
        EXPECT_EQ(readAll(backupFile()), backupBefore);
        EXPECT_EQ(runTask(store.load()), cachedBefore);
    }
    FileCaptureStore reopened(mainFile());
    EXPECT_EQ(runTask(reopened.load()), cachedBefore);
}

// With no backup to protect, a main file that does not load is kept as the
// backup by the next save instead of being overwritten.
TEST_F(FileCaptureStoreTest, ABadMainFileWithoutABackupIsKeptAsTheBackup)
{
    writeAll(mainFile(), "not json at all");
    FileCaptureStore store(mainFile());
    EXPECT_EQ(orlinFailure([&] { runTask(store.load()); }), OrlinError::Case::storeCorrupted);
    // The failed load does not block the store: save() brings a whole document and needs nothing
    // from the old file.
    runTask(store.save(storeWith({storedCapture(1)})));
    EXPECT_EQ(readAll(backupFile()), "not json at all");
    EXPECT_EQ(readAll(mainFile()), storeFileBytes(storeWith({storedCapture(1)})));
}

// Saves killed halfway leave their temporary files beside the store; the
// store removes its own when it loads and leaves everything else alone.
TEST_F(FileCaptureStoreTest, LoadingRemovesTheTemporaryFilesOfInterruptedSaves)
{
    {
        // The inner block ends this store before the leftovers are written; the cleanup is then
        // checked on a new store's first load.
        FileCaptureStore store(mainFile());
        runTask(store.upsert(storedCapture(1)));
        runTask(store.upsert(storedCapture(2)));
    }
    // One leftover of the main file and one of the backup, each with a six-character suffix. The
    // name written after the loop has a longer suffix, so it does not match and must stay.
    for (const char* name : {".orlin-store.json.tmp-Kx81aQ", ".orlin-store.json.backup.tmp-000000"}) {
        writeAll(folder() + "/" + name, "{\"captures\": [");
    }
    writeAll(folder() + "/.orlin-store.json.tmp-longer-name", "kept");

    FileCaptureStore store(mainFile());
    EXPECT_EQ(runTask(store.load()).captures.size(), 2u);
    EXPECT_EQ(allEntries(folder()), (QStringList{".orlin-store.json.tmp-longer-name", "orlin-store.json", "orlin-store.json.backup"}));
}

// The file of a large, varied document is byte for byte what the writer that
// built a QJsonValue first made of it.
TEST_F(FileCaptureStoreTest, TheFileIsWhatTheValueWriterMakesOfTheDocument)
{
    const StoreDocument large = realisticCaptureDocument(300);
    FileCaptureStore store(mainFile());
    runTask(store.save(large));
    EXPECT_EQ(readAll(mainFile()), json::serialize(json::encode(large), json::Format::Pretty));
    FileCaptureStore reopened(mainFile());
    // Also reads the file back, so the comparison of bytes is joined by a check that the document
    // survives the round trip.
    EXPECT_EQ(runTask(reopened.load()), large);
}

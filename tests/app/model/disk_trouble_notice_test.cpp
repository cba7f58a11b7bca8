#include "app_model_fixture.h"
#include "core/persistence/account_file_store.h"
#include "core/sync/cloud_record_service.h"
#include "support/fs_helpers.h"
#include "support/troubled_disk.h"

#include <gtest/gtest.h>

namespace tt::test {
namespace {

// An account whose journal ends in a line cut short where nothing tells
// whether it was acknowledged (no note of the acknowledged appends, as in a
// copied folder), which the next start must keep aside before the journal
// may go. The store that wrote it stays up, as a crash leaves it.
std::shared_ptr<AccountFileStore> crashedStore(const UserAccount& user, const QString& root,
                                               std::shared_ptr<FakeClock> clock, std::shared_ptr<SequentialUUIDs> uuids)
{
    auto store = std::make_shared<AccountFileStore>(user.id, root);
    CloudRecordService service(store, std::move(clock), std::move(uuids));
    for (const char* title : {"Pay the rent", "Call the bank", "Water the plants"})
        runTask(service.create(draft(QString::fromUtf8(title))));
    QFile journal(store->journalURL());
    EXPECT_TRUE(journal.open(QIODevice::Append));
    journal.write(R"({"check":"0123456789abcdef0123456789abcdef","records":[{"rec)");
    EXPECT_TRUE(QFile::remove(store->journalURL() + QStringLiteral(".acknowledged")));
    return store;
}

// A records folder on a full disk, or one that takes no change: the library
// still lists every record, and the status line says why nothing can be
// kept, naming the folder.
TEST(DiskTroubleNotice, theRecordsAreListedAndTheStatusLineNamesTheFolder)
{
    struct Case {
        const char* disk;
        TroubledDisk::State state;
        QString told; // %1: the account's folder
    };
    const std::vector<Case> cases = {
        {"full", TroubledDisk::State::full,
         QStringLiteral("Your disk is full. TackTrove cannot save changes in %1 until some space is freed; "
                        "your records were not removed.")},
        {"read-only", TroubledDisk::State::readOnly,
         QStringLiteral("TackTrove cannot write to your records folder %1. Your records were not removed.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        ModelFixture f;
        const QString root = f.dir.filePath(QStringLiteral("accounts"));
        const auto writer = crashedStore(account(1), root, f.clock, f.uuids);
        auto disk = std::make_shared<TroubledDisk>();
        disk->state = c.state;
        f.makeAccountRepository = [root, disk](QUuid id) { return std::make_shared<AccountFileStore>(id, root, disk); };
        f.build(false);
        f.signedInLoad(account(1));
        EXPECT_EQ(f.model->cloudRecords().size(), 3u);
        EXPECT_EQ(f.status(), c.told.arg(QFileInfo(writer->fileURL()).absolutePath()));
    }
}

// A change refused by a full disk is told; a sync pass that then goes well
// without storing anything says nothing of the disk, so the notice stays
// until a change is stored again.
TEST(DiskTroubleNotice, aPassThatStoresNothingLeavesTheDiskNoticeUp)
{
    ModelFixture f;
    const QString root = f.dir.filePath(QStringLiteral("accounts"));
    const UserAccount user = account(1);
    QString folder;
    {
        auto writer = std::make_shared<AccountFileStore>(user.id, root);
        CloudRecordService service(writer, f.clock, f.uuids);
        runTask(service.create(draft(QStringLiteral("Pay the rent"))));
        folder = QFileInfo(writer->fileURL()).absolutePath();
    }
    auto disk = std::make_shared<TroubledDisk>();
    f.makeAccountRepository = [root, disk](QUuid id) { return std::make_shared<AccountFileStore>(id, root, disk); };
    f.build();
    f.signedInLoad(user);
    runTask(f.model->reconcileCloud(false));
    ASSERT_EQ(f.model->notionTasks().size(), 1u);
    const NotionListItem row = f.model->notionTasks().front();

    disk->state = TroubledDisk::State::full;
    runTask(f.model->updateTaskPriority(row, TaskPriority::high));
    const QString told = QStringLiteral("Your disk is full. TackTrove cannot save changes in %1 until some space is "
                                        "freed; your records were not removed.")
                             .arg(folder);
    ASSERT_EQ(f.status(), told);
    runTask(f.model->reconcileCloud(false));
    EXPECT_EQ(f.status(), told);
    // "Sync Now" puts back what the status line said before its second
    // pass; put back, it still tells of the disk, and the next pass that
    // stores nothing leaves it up.
    runTask(f.model->syncNow());
    EXPECT_EQ(f.status(), told);
    runTask(f.model->reconcileCloud(false));
    EXPECT_EQ(f.status(), told) << "after Sync Now";
    runTask(f.model->setCloudSyncEnabled(false));
    EXPECT_EQ(f.status(), told) << "sync turned off";
    runTask(f.model->setCloudSyncEnabled(true));

    disk->state = TroubledDisk::State::fine;
    runTask(f.model->updateTaskPriority(row, TaskPriority::high));
    EXPECT_NE(f.status(), told);
}
} // namespace
} // namespace tt::test

#include "app_model_fixture.h"
#include "core/persistence/account_file_store.h"
#include "support/fs_helpers.h"

#include <gtest/gtest.h>

namespace tt::test {
namespace {

const QString kRestored = QStringLiteral("TackTrove restored your records from the backup copy.");

// An account whose store was saved twice, so that its backup holds the
// first document; `breakMain` then spoils the main file.
QString preparedAccountRoot(ModelFixture& f, const UserAccount& user, bool breakMain)
{
    const QString root = f.dir.filePath(QStringLiteral("accounts"));
    AccountFileStore store(user.id, root);
    AccountStoreDocument document = AccountStoreDocument::empty(user.id, QDateTime::currentDateTimeUtc());
    runTask(store.save(document));
    document.aiPreference.workspacePath = QStringLiteral("/work/second");
    runTask(store.save(document));
    if (breakMain)
        writeAll(store.fileURL(), "{ not a document");
    return root;
}

// The user is told, on the library's status line, when the records came from
// the backup copy, and only then.
TEST(BackupNotice, theStatusLineTellsWhenTheBackupStoodIn)
{
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "main file broken" : "main file good");
        ModelFixture f;
        const QString root = preparedAccountRoot(f, account(1), broken);
        f.makeAccountRepository = [root](QUuid id) { return std::make_shared<AccountFileStore>(id, root); };
        f.build(false);
        f.signedInLoad(account(1));
        if (broken)
            EXPECT_EQ(f.status(), kRestored);
        else
            EXPECT_NE(f.status(), kRestored);
    }
}

} // namespace
} // namespace tt::test

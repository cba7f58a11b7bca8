#include "app_model_fixture.h"
#include "core/persistence/account_file_store.h"
#include "support/fs_helpers.h"

#include <gtest/gtest.h>

#include <functional>

namespace tt::test {
namespace {

const QString kRestored = QStringLiteral("TackTrove restored your records from the backup copy.");
const QString kKeptAside = QStringLiteral(
    "TackTrove could not read some of your latest changes and kept them aside in your records folder.");

// An account whose store was saved twice, so that its backup holds the
// first document, and changed twice since through its journal. The store
// that wrote them stays up, as a crash leaves them (it would fold them as it
// goes).
std::shared_ptr<AccountFileStore> preparedStore(const UserAccount& user, const QString& root)
{
    auto store = std::make_shared<AccountFileStore>(user.id, root);
    AccountStoreDocument document = AccountStoreDocument::empty(user.id, QDateTime::currentDateTimeUtc());
    runTask(store->save(document));
    document.aiPreference.workspacePath = QStringLiteral("/work/second");
    runTask(store->save(document));
    for (int n = 1; n <= 2; ++n) {
        runTask(store->mutateRecords([n](AccountStoreDocument& changed) -> std::optional<RecordsTouched> {
            changed.aiPreference.workspacePath = QStringLiteral("/work/journal-%1").arg(n);
            return RecordsTouched{};
        }));
    }
    return store;
}

// The user is told, on the library's status line, when the records came from
// the backup copy, or when recent changes could not be read and were kept
// aside, and only then.
TEST(BackupNotice, theStatusLineTellsWhenTheBackupStoodInOrChangesWereKeptAside)
{
    struct Case {
        const char* damage;
        std::function<void(const AccountFileStore&)> spoil;
        QString told;
    };
    const std::vector<Case> cases = {
        {"none", nullptr, QString()},
        {"main file broken", [](const AccountFileStore& s) { writeAll(s.fileURL(), "{ not a document"); }, kRestored},
        {"a journal line garbled",
         [](const AccountFileStore& s) {
             QByteArray journal = readAll(s.journalURL());
             journal.replace(journal.indexOf('\n') + 10, 4, "@@@@"); // inside the first entry
             writeAll(s.journalURL(), journal);
         },
         kKeptAside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        ModelFixture f;
        const QString root = f.dir.filePath(QStringLiteral("accounts"));
        const auto writer = preparedStore(account(1), root);
        if (c.spoil)
            c.spoil(*writer);
        f.makeAccountRepository = [root](QUuid id) { return std::make_shared<AccountFileStore>(id, root); };
        f.build(false);
        f.signedInLoad(account(1));
        for (const QString& text : {kRestored, kKeptAside}) {
            if (text == c.told)
                EXPECT_EQ(f.status(), text);
            else
                EXPECT_NE(f.status(), text);
        }
    }
}

} // namespace
} // namespace tt::test

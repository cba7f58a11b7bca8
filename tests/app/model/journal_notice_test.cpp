#include "app_model_fixture.h"
#include "core/persistence/account_file_store.h"
#include "support/fs_helpers.h"

#include <gtest/gtest.h>

namespace tt::test {
namespace {

const QString kKeptAside = QStringLiteral(
    "TackTrove could not read some of your latest changes and kept them aside in your records folder.");

// A store whose last changes are in its journal, as a crash leaves it: the
// writer stays up (it would fold them as it goes).
std::shared_ptr<AccountFileStore> storeWithJournal(const UserAccount& user, const QString& root)
{
    auto store = std::make_shared<AccountFileStore>(user.id, root);
    runTask(store->save(AccountStoreDocument::empty(user.id, QDateTime::currentDateTimeUtc())));
    for (int n = 1; n <= 3; ++n) {
        runTask(store->mutateRecords([n](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
            document.aiPreference.workspacePath = QStringLiteral("/work/%1").arg(n);
            return RecordsTouched{};
        }));
    }
    return store;
}

// The user is told, on the library's status line, when journal entries could
// not be read and were kept aside, and only then.
TEST(JournalNotice, theStatusLineTellsWhenChangesWereKeptAside)
{
    for (const bool garbled : {false, true}) {
        SCOPED_TRACE(garbled ? "a journal line garbled" : "the journal whole");
        ModelFixture f;
        const QString root = f.dir.filePath(QStringLiteral("accounts"));
        const auto writer = storeWithJournal(account(1), root);
        if (garbled) {
            QByteArray journal = readAll(writer->journalURL());
            const qsizetype second = journal.indexOf('\n') + 1;
            journal.replace(second + 10, 4, "@@@@");
            writeAll(writer->journalURL(), journal);
        }
        f.makeAccountRepository = [root](QUuid id) { return std::make_shared<AccountFileStore>(id, root); };
        f.build(false);
        f.signedInLoad(account(1));
        if (garbled)
            EXPECT_EQ(f.status(), kKeptAside);
        else
            EXPECT_NE(f.status(), kKeptAside);
    }
}

} // namespace
} // namespace tt::test

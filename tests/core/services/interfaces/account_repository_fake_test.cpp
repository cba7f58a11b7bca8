/*
 * Checks the in-memory account repository that other tests can use in place of a real one: it
 * starts with an empty document for its account, applies changes as a whole or not at all, and
 * refuses documents of another account or schema version. Failures can be scripted for load and
 * mutate, and the write and mutate counters show how far a call got.
 */
#include "core/models/commercial_error.h"
#include "support/in_memory_account_repository.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace tt;
using tt::test::runTask;

namespace {

const QUuid kAccount = *parseUuid(u"11111111-2222-3333-4444-555555555555");

// Runs the task and returns its CommercialError for comparison; other exceptions pass through.
// When nothing is thrown, the recorded failure fails the test even if the caller expects
// invalidRecord, the value returned here.
CommercialError caught(QCoro::Task<void>&& task)
{
    try {
        runTask(std::move(task));
    } catch (const CommercialError& error) {
        return error;
    }
    ADD_FAILURE() << "no CommercialError";
    return CommercialError::invalidRecord();
}

} // namespace

TEST(InMemoryAccountRecordRepository, startsWithTheAccountsEmptyDocument)
{
    test::InMemoryAccountRecordRepository repository(kAccount);
    EXPECT_EQ(repository.accountID(), kAccount);
    const AccountStoreDocument loaded = runTask(repository.load());
    EXPECT_EQ(loaded.accountID, kAccount);
    EXPECT_EQ(loaded.schemaVersion, AccountStoreDocument::currentSchemaVersion);
    EXPECT_TRUE(loaded.records.empty());
    EXPECT_EQ(repository.writeCount, 0);
}

TEST(InMemoryAccountRecordRepository, mutateAppliesTheChangeAndAFailingChangeKeepsTheDocument)
{
    test::InMemoryAccountRecordRepository repository(kAccount);
    runTask(repository.mutate([](AccountStoreDocument& document) { document.aiPreference.activeProvider = AIProviderKind::codex; }));
    EXPECT_EQ(runTask(repository.load()).aiPreference.activeProvider, AIProviderKind::codex);

    const AccountStoreDocument before = repository.document;
    // The change sets a provider before it throws, so the old document survives only if a
    // half-made change is discarded. The write count stays at 1, from the first mutate.
    EXPECT_EQ(caught(repository.mutate([](AccountStoreDocument& document) {
                  document.aiPreference.activeProvider = AIProviderKind::claude;
                  throw CommercialError::invalidRecord();
              })),
              CommercialError::invalidRecord());
    EXPECT_EQ(runTask(repository.load()), before);
    EXPECT_EQ(repository.writeCount, 1);
}

TEST(InMemoryAccountRecordRepository, refusesDocumentsOfAnotherVersionOrAccount)
{
    test::InMemoryAccountRecordRepository repository(kAccount);
    AccountStoreDocument other = AccountStoreDocument::empty(QUuid::createUuid(), QDateTime::currentDateTimeUtc());
    EXPECT_EQ(caught(repository.save(other)), CommercialError::accountMismatch());
    // A copy that differs in the version alone, so the account check cannot be what refuses it.
    AccountStoreDocument newer = repository.document;
    newer.schemaVersion = 2;
    EXPECT_EQ(caught(repository.save(newer)), CommercialError::unsupportedAccountStoreVersion(2));
    // The account is checked after the change has run, so a mutation cannot move the document to
    // another account.
    EXPECT_EQ(caught(repository.mutate([](AccountStoreDocument& document) { document.accountID = QUuid::createUuid(); })),
              CommercialError::accountMismatch());
    EXPECT_EQ(repository.writeCount, 0);
}

TEST(InMemoryAccountRecordRepository, loadAndMutateFailAsScripted)
{
    test::InMemoryAccountRecordRepository repository(kAccount);
    // A pushed error is used up by one call, so the second load succeeds, while alwaysFail lasts
    // until alwaysSucceed.
    repository.loadFailures.pushError(CommercialError::accountStoreCorrupted());
    repository.mutateFailures.alwaysFail(CommercialError::syncUnavailable());
    EXPECT_THROW(runTask(repository.load()), CommercialError);
    EXPECT_NO_THROW(runTask(repository.load()));
    bool changed = false;
    EXPECT_EQ(caught(repository.mutate([&](AccountStoreDocument&) { changed = true; })), CommercialError::syncUnavailable());
    EXPECT_FALSE(changed);
    repository.mutateFailures.alwaysSucceed();
    runTask(repository.mutate([&](AccountStoreDocument&) { changed = true; }));
    EXPECT_TRUE(changed);
    // The refused call counts as well, although its change never ran.
    EXPECT_EQ(repository.mutateCount, 2);
}

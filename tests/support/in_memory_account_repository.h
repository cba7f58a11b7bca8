#pragma once

#include "core/services/interfaces/account_record_repository.h"
#include "support/fake_clock.h"
#include "support/scripted_answers.h"

#include <QDateTime>

namespace tt::test {

// An account store kept in memory. It checks saved documents as the file
// store does (schema version, then account) and applies a change to a copy,
// so a change that throws leaves the stored document as it was. load(),
// save() and mutate() can each be told to fail through their own script;
// mutate() does not consume the load or save scripts.
class InMemoryAccountRecordRepository final : public AccountRecordRepository {
public:
    // A store that has no file yet: the empty document of the account.
    explicit InMemoryAccountRecordRepository(QUuid accountID, QDateTime createdAt = FakeClock::defaultStart());
    // A store that already holds `stored`; its account is the store's.
    explicit InMemoryAccountRecordRepository(AccountStoreDocument stored);

    QUuid accountID() const override { return accountID_; }
    QCoro::Task<AccountStoreDocument> load() override;
    QCoro::Task<void> save(AccountStoreDocument document) override;
    QCoro::Task<void> mutate(Change change) override;
    // Counted as a mutate() call; stores (and counts a write) only when the
    // change did something.
    QCoro::Task<bool> mutateIfNeeded(ChangeIfNeeded change) override;
    // Counted as a mutate() call too; keeps what the change said it touched.
    QCoro::Task<bool> mutateRecords(RecordChange change) override;
    QCoro::Task<void> clearMemoryCache() override;

    // The stored document; tests may read and replace it directly.
    AccountStoreDocument document;

    ScriptedAnswers<void> loadFailures;
    ScriptedAnswers<void> saveFailures;
    ScriptedAnswers<void> mutateFailures;

    int loadCount = 0;
    int saveCount = 0;   // calls of save()
    int mutateCount = 0; // calls of mutate()
    int writeCount = 0;  // documents actually stored, by save() or mutate()
    int clearCount = 0;
    // What the last stored mutateRecords() change said it touched.
    std::optional<RecordsTouched> lastTouched;

private:
    void store(AccountStoreDocument candidate);

    QUuid accountID_;
};

} // namespace tt::test

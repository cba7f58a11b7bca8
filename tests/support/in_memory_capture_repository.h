#pragma once

#include "core/services/interfaces/capture_repository.h"
#include "support/gate.h"
#include "support/scripted_answers.h"

#include <QUuid>
#include <optional>

namespace tt::test {

// A capture store that keeps its document in memory and behaves as the file
// store does: upsert replaces the first capture of the same id or appends,
// then sorts by createdAt (newest first, stable); deleteCapture removes every
// capture of the id and always saves. Each operation can be told to fail
// through its `…Failures` script; a failed operation changes nothing.
class InMemoryCaptureRepository final : public CaptureRepository {
public:
    InMemoryCaptureRepository() = default;
    explicit InMemoryCaptureRepository(StoreDocument document) : document(std::move(document)) {}

    QCoro::Task<StoreDocument> load() override;
    QCoro::Task<void> save(StoreDocument value) override;
    QCoro::Task<void> upsert(Capture capture) override;
    QCoro::Task<void> deleteCapture(QUuid id) override;
    QCoro::Task<void> saveDestinations(std::optional<DestinationSet> destinations) override;
    QCoro::Task<StoreDocument> mutate(Change change) override;

    // Makes the next load() (and so the next change) fail with `error`.
    template <typename E>
    void failNextLoad(E error) { loadFailures.pushError(std::move(error)); }

    // load() waits at this gate while it is closed and `holdingLoads` is
    // set, so that a test can act while a caller reads the store.
    bool holdingLoads = false;
    Gate loadGate;

    // The first stored capture with this id, if any.
    std::optional<Capture> capture(const QUuid& id) const;

    StoreDocument document;

    // load() and the load step of every change.
    ScriptedAnswers<void> loadFailures;
    // The write step of each operation.
    ScriptedAnswers<void> saveFailures;
    ScriptedAnswers<void> upsertFailures;
    ScriptedAnswers<void> deleteFailures;
    ScriptedAnswers<void> saveDestinationsFailures;
    ScriptedAnswers<void> mutateFailures;

    int loadCount = 0;
    int writeCount = 0; // successful writes
    int upsertCount = 0; // upsert calls, failed ones included

private:
    StoreDocument loaded();
    void write(StoreDocument value, ScriptedAnswers<void>& failures);
};

} // namespace tt::test

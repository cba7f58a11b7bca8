/*
 * Holds one StoreDocument in memory behind the CaptureRepository interface. Reads hand out copies,
 * writes replace or edit the held document, and tests can set or inspect the public field
 * directly.
 */
#pragma once

#include "core/services/interfaces/capture_repository.h"
#include "support/scripted_answers.h"

#include <algorithm>

namespace tt::test {

// The local capture store kept in memory; the import only loads it.
class LocalCaptureStore final : public CaptureRepository {
public:
    StoreDocument document;
    ScriptedAnswers<void> loadFailures;

    QCoro::Task<StoreDocument> load() override
    {
        // Scripted answers are taken here only; the other methods, mutate included, never consult
        // them.
        loadFailures.next();
        co_return StoreDocument(document); // a copy: a named member would be moved out
    }
    QCoro::Task<void> save(StoreDocument stored) override
    {
        document = std::move(stored);
        co_return;
    }
    QCoro::Task<void> upsert(Capture capture) override
    {
        // Removing the ID first keeps it from standing twice, and moves a replaced capture to the
        // end.
        std::erase_if(document.captures, [&](const Capture& c) { return c.id == capture.id; });
        document.captures.push_back(std::move(capture));
        co_return;
    }
    QCoro::Task<void> deleteCapture(QUuid id) override
    {
        std::erase_if(document.captures, [&](const Capture& c) { return c.id == id; });
        co_return;
    }
    QCoro::Task<void> saveDestinations(std::optional<DestinationSet> destinations) override
    {
        document.destinations = std::move(destinations);
        co_return;
    }
    QCoro::Task<StoreDocument> mutate(Change change) override
    {
        // The change works on a copy: when it returns false the held document stays as it was, yet
        // the caller still receives the altered copy.
        StoreDocument changed = document;
        if (change(changed)) {
            document = changed;
        }
        co_return changed;
    }
};

} // namespace tt::test

/*
 * Keeps the capture document in memory behind a load step and a write step, each with its own
 * failure script. Changes take a copy through loaded(), edit it and hand it to write(), so a
 * failure in either step leaves the stored document alone. save() skips the load step.
 */
#include "support/in_memory_capture_repository.h"

#include <algorithm>

namespace tt::test {

// Changes call this instead of load(), so they count as loads and use up load failures but do not
// wait at loadGate.
StoreDocument InMemoryCaptureRepository::loaded()
{
    ++loadCount;
    loadFailures.next();
    return document;
}

void InMemoryCaptureRepository::write(StoreDocument value, ScriptedAnswers<void>& failures)
{
    failures.next();
    document = std::move(value);
    ++writeCount;
}

QCoro::Task<StoreDocument> InMemoryCaptureRepository::load()
{
    if (holdingLoads) {
        co_await loadGate.wait();
    }
    co_return loaded();
}

QCoro::Task<void> InMemoryCaptureRepository::save(StoreDocument value)
{
    write(std::move(value), saveFailures);
    co_return;
}

QCoro::Task<void> InMemoryCaptureRepository::upsert(Capture capture)
{
    ++upsertCount;
    StoreDocument changed = loaded();
    auto found = std::find_if(changed.captures.begin(), changed.captures.end(),
                              [&](const Capture& stored) { return stored.id == capture.id; });
    if (found != changed.captures.end()) {
        *found = std::move(capture);
    } else {
        changed.captures.push_back(std::move(capture));
    }
    // Captures with equal times keep their order, so a new one lands behind the stored ones of the
    // same time.
    std::stable_sort(changed.captures.begin(), changed.captures.end(),
                     [](const Capture& a, const Capture& b) { return a.createdAt > b.createdAt; });
    write(std::move(changed), upsertFailures);
    co_return;
}

QCoro::Task<void> InMemoryCaptureRepository::deleteCapture(QUuid id)
{
    StoreDocument changed = loaded();
    std::erase_if(changed.captures, [&](const Capture& stored) { return stored.id == id; });
    write(std::move(changed), deleteFailures);
    co_return;
}

QCoro::Task<void> InMemoryCaptureRepository::saveDestinations(std::optional<DestinationSet> destinations)
{
    StoreDocument changed = loaded();
    changed.destinations = std::move(destinations);
    write(std::move(changed), saveDestinationsFailures);
    co_return;
}

// Returns the edited copy even when the change reports false; in that case the edits are not
// stored.
QCoro::Task<StoreDocument> InMemoryCaptureRepository::mutate(Change change)
{
    StoreDocument changed = loaded();
    if (change(changed)) {
        // Passes a copy, since the document is still needed for the return value.
        write(changed, mutateFailures);
    }
    co_return changed;
}

std::optional<Capture> InMemoryCaptureRepository::capture(const QUuid& id) const
{
    for (const Capture& stored : document.captures) {
        if (stored.id == id) {
            return stored;
        }
    }
    return std::nullopt;
}

} // namespace tt::test

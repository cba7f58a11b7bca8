#pragma once

#include "core/models/capture.h"
#include "core/models/notion_destinations.h"

#include <QCoro/QCoroTask>
#include <QUuid>
#include <functional>
#include <optional>

namespace tt {

// The local capture store: every capture and the saved Notion connection.
// Every operation throws.
class CaptureRepository {
public:
    virtual ~CaptureRepository() = default;

    virtual QCoro::Task<StoreDocument> load() = 0;
    // Makes the whole document the stored one.
    virtual QCoro::Task<void> save(StoreDocument document) = 0;
    // Replaces the capture with the same id, or adds it.
    virtual QCoro::Task<void> upsert(Capture capture) = 0;
    // Removes every capture with this id; an unknown id is no error.
    virtual QCoro::Task<void> deleteCapture(QUuid id) = 0;
    // None removes the Notion connection.
    virtual QCoro::Task<void> saveDestinations(std::optional<DestinationSet> destinations) = 0;

    // Hands the stored document to `change`, on the calling thread, and
    // saves it when `change` returns true, with no other operation of the
    // store in between: a change that depends on what it read never writes
    // over a capture stored meanwhile. Returns the document as it then
    // stands. A `change` that throws saves nothing.
    using Change = std::function<bool(StoreDocument&)>;
    virtual QCoro::Task<StoreDocument> mutate(Change change) = 0;

protected:
    CaptureRepository() = default;
    CaptureRepository(const CaptureRepository&) = default;
    CaptureRepository& operator=(const CaptureRepository&) = default;
};

} // namespace tt

#pragma once

#include "core/models/capture_preparation.h"

#include <QCoro/QCoroTask>

namespace tt {

// Reads the selected text of the application in front. Never fails: what
// went wrong is part of the outcome.
class SelectionReading {
public:
    virtual ~SelectionReading() = default;

    virtual QCoro::Task<SelectionOutcome> readSelection() = 0;

protected:
    SelectionReading() = default;
    SelectionReading(const SelectionReading&) = default;
    SelectionReading& operator=(const SelectionReading&) = default;
};

} // namespace tt

#pragma once

#include "core/services/interfaces/selection_reading.h"

#include <deque>
#include <optional>

namespace tt::test {

// A selection reader that answers from a queue and then keeps giving its
// standing outcome (at first: no selection from an unknown application).
class ScriptedSelectionReader final : public SelectionReading {
public:
    ScriptedSelectionReader();

    void enqueue(SelectionOutcome outcome) { queue_.push_back(std::move(outcome)); }
    void always(SelectionOutcome outcome) { standing_ = std::move(outcome); }

    QCoro::Task<SelectionOutcome> readSelection() override;

    int readCount() const { return reads_; }

private:
    std::deque<SelectionOutcome> queue_;
    SelectionOutcome standing_;
    int reads_ = 0;
};

} // namespace tt::test

#include "support/scripted_selection_reader.h"

namespace tt::test {

ScriptedSelectionReader::ScriptedSelectionReader()
    : standing_(SelectionOutcome::unavailable(SelectionFailureReason::noSelection, SourceContext::unknown()))
{
}

QCoro::Task<SelectionOutcome> ScriptedSelectionReader::readSelection()
{
    ++reads_;
    if (queue_.empty()) {
        co_return SelectionOutcome(standing_); // a copy: co_return of a member would move it away
    }
    SelectionOutcome outcome = std::move(queue_.front());
    queue_.pop_front();
    co_return outcome;
}

} // namespace tt::test

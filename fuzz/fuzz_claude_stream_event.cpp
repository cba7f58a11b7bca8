// The lines of a Claude Code event stream ("--output-format stream-json"):
// the run's start with its session, and its final result.

#include "fuzz_support.h"

#include "core/agents/claude_code_stream_event.h"

// Input the parser turns down ends the run quietly. An accepted event must be exactly one of two
// kinds, which then decides which accessors are called on it.
TT_FUZZ_QUIET_QT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tt;
    const std::optional<ClaudeCodeStreamEvent> event = ClaudeCodeStreamEvent::parse(fuzz::bytesOf(data, size));
    if (!event) {
        return 0;
    }
    // On two bools != is an exclusive or, so both true and both false abort.
    fuzz::require(event->isInitialized() != event->isResult(), "an event of both kinds or neither");
    if (event->isInitialized()) {
        fuzz::require(!event->sessionID().isNull(), "a start without a session");
    } else {
        const ClaudeCodeRunResult result = event->runResult();
        const TaskProgress progress = result.progress();
        fuzz::require(progress == TaskProgress::completed || progress == TaskProgress::waiting || progress == TaskProgress::failed,
                      "a run result of another progress");
        // The check runs one way: a failed progress without the error flag passes.
        if (result.isError) {
            fuzz::require(progress == TaskProgress::failed, "an error result that did not fail");
        }
    }
    return 0;
}

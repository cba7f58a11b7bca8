// The body of the agent API's create request: decoded, then checked into a
// capture draft for a task and for a bookmark.

#include "json_oracle.h"

#include "core/agent_api/agent_api_messages.h"
#include "core/text/text.h"

#include <QTimeZone>

TT_FUZZ_QUIET_QT

namespace {

using namespace tt;

void checkDraft(const AgentAPICreateRecordRequest& request, CaptureType type)
{
    CaptureDraft draft;
    try {
        draft = request.draft(type);
    } catch (const AgentAPIValidationError&) {
        return;
    }
    // What the validation promises of every draft it lets through.
    fuzz::require(!draft.title.isEmpty() && draft.title == text::trimmed(draft.title), "a draft with an untrimmed or empty title");
    fuzz::require(text::characterCount(draft.title) <= 500, "a draft title over 500 characters");
    fuzz::require(draft.tags.size() <= 50, "a draft with more than 50 tags");
    fuzz::require(draft.type == type, "a draft of another type");
    if (draft.source.sourceURL) {
        const Url& url = *draft.source.sourceURL;
        fuzz::require(url.isAbsolute(), "a draft with a relative source URL", url.text());
        bool allowed = false;
        for (const char* scheme : kAgentAPISourceSchemes) {
            allowed = allowed || url.scheme() == QLatin1String(scheme);
        }
        fuzz::require(allowed, "a draft with a source scheme the API does not allow", url.text());
    }
    if (type == CaptureType::bookmark) {
        fuzz::require(!draft.dueDate && !draft.priority, "a bookmark draft with a due date or priority");
    }
    // The router makes the record from the draft; a draft the API accepted
    // must make one.
    const fuzz::Decoded<Capture> capture = fuzz::attempt<Capture>(
        [&] { return draft.makeCapture(QUuid(0x1b4e28ba, 0x2fa1, 0x11d2, 0x88, 0x3f, 0, 0x16, 0xd3, 0xcc, 0xa4, 0x27),
                                       QDateTime::fromSecsSinceEpoch(1772357400, QTimeZone::utc())); });
    fuzz::require(capture.value.has_value(), "an accepted draft makes no capture", capture.refusal);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = fuzz::bytesOf(data, size);
    fuzz::checkDocument<AgentAPICreateRecordRequest>(body, json::Context{});
    const fuzz::Decoded<AgentAPICreateRecordRequest> request =
        fuzz::attempt<AgentAPICreateRecordRequest>([&] { return decodeCreateRecordRequest(body); });
    if (!request.value) {
        return 0;
    }
    checkDraft(*request.value, CaptureType::task);
    checkDraft(*request.value, CaptureType::bookmark);
    if (request.value->dueDate) {
        (void)AgentAPICreateRecordRequest::parseDate(*request.value->dueDate);
    }
    return 0;
}

#pragma once

#include "app/capture/capture_view.h"
#include "core/models/capture_preparation.h"
#include "support/fake_clock.h"
#include "support/fake_platform.h"
#include "support/gate.h"

#include <QCoro/QCoroTask>
#include <vector>

namespace tt::test {

// A capture read from a browser: a task titled from the selection, the
// selected text as notes, Work, medium priority, a web source.
inline PreparedCapture browserCapture()
{
    PreparedCapture prepared;
    prepared.draft.title = QStringLiteral("Quarterly report");
    prepared.draft.body = QStringLiteral("Quarterly report\nFigures due Friday.");
    prepared.draft.type = CaptureType::task;
    prepared.draft.priority = TaskPriority::medium;
    prepared.draft.labels = {RecordLabel::work};
    prepared.draft.source.applicationName = QStringLiteral("Safari");
    prepared.draft.source.bundleIdentifier = QStringLiteral("com.apple.Safari");
    prepared.draft.source.processIdentifier = 4242;
    prepared.draft.source.sourceURL = Url::parse(QStringLiteral("https://example.com/reports/q3"));
    return prepared;
}

// Stands in for the application model's confirm: records every draft and
// answers `answer`, at once or when the gate opens.
struct ConfirmRecorder {
    std::vector<CaptureDraft> drafts;
    bool answer = true;
    Gate gate{true};

    std::function<QCoro::Task<bool>(CaptureDraft)> function()
    {
        return [this](CaptureDraft draft) -> QCoro::Task<bool> {
            drafts.push_back(draft);
            co_await gate.wait();
            co_return answer;
        };
    }
};

} // namespace tt::test

/*
 * Turns the outcome of reading a selection into a draft with preset fields and, when there is no
 * text to use, a notice saying why. prepare() fills in either the text or the notice, using
 * noticeFor() to translate a failure reason, and message() words a notice for the user. The source
 * is copied for both outcomes, so it is kept even when nothing was read.
 */
#include "core/models/capture_preparation.h"

#include "core/text/text.h"

namespace tt {

// Each alternative in value_ needs a source member. The written return type makes the lambda
// return a reference instead of a copy, so the result is valid only as long as this outcome holds
// that value.
const SourceContext& SelectionOutcome::source() const
{
    return std::visit([](const auto& v) -> const SourceContext& { return v.source; }, value_);
}

// Only the sharesNoSelection and restartToShare texts use the application name; for the others it
// is ignored.
QString message(CapturePreparationNotice notice, const QString& application)
{
    switch (notice) {
    case CapturePreparationNotice::sharesNoSelection:
        return QStringLiteral("%1 does not share its selection with other programs; copy it, then choose Paste.")
            .arg(application);
    case CapturePreparationNotice::restartToShare:
        return QStringLiteral("Restart %1 so it shares its selection.").arg(application);
    case CapturePreparationNotice::frontmostUntold:
        return QStringLiteral("This desktop does not say which application is in front, so its selection cannot be "
                              "read; copy it, then choose Paste.");
    case CapturePreparationNotice::permissionDenied:
        return QStringLiteral("TackTrove needs Accessibility access to read the selection. You can still type or paste explicitly.");
    case CapturePreparationNotice::noSelection:
        return QStringLiteral("No selected text was available. Type content or choose Paste.");
    case CapturePreparationNotice::unsupported:
        return QStringLiteral("This app did not expose its selected text. Type content or choose Paste.");
    case CapturePreparationNotice::sourceUnresponsive:
        return QStringLiteral("The source app did not respond. Try again, type content, or choose Paste.");
    }
    return {};
}

namespace {

CapturePreparationNotice noticeFor(SelectionFailureReason reason)
{
    switch (reason) {
    case SelectionFailureReason::permissionDenied: return CapturePreparationNotice::permissionDenied;
    case SelectionFailureReason::noSelection: return CapturePreparationNotice::noSelection;
    case SelectionFailureReason::unsupported: return CapturePreparationNotice::unsupported;
    case SelectionFailureReason::sourceUnresponsive: return CapturePreparationNotice::sourceUnresponsive;
    }
    return CapturePreparationNotice::noSelection;
}

} // namespace

PreparedCapture CapturePreparation::prepare(const SelectionOutcome& outcome)
{
    PreparedCapture prepared;
    CaptureDraft& draft = prepared.draft;
    draft.source = outcome.source();
    draft.type = CaptureType::task;
    draft.priority = TaskPriority::medium;
    draft.labels = {RecordLabel::work};

    if (const auto* success = outcome.asSuccess()) {
        // A selection of nothing but blanks is treated like no selection, and title and body stay
        // empty.
        const QString text = text::trimmed(success->text);
        if (text.isEmpty()) {
            prepared.notice = CapturePreparationNotice::noSelection;
        } else {
            // The body keeps the line used as title: "Buy milk" followed by a line "and eggs"
            // gives the title "Buy milk" and a body of both lines.
            draft.title = CaptureDraft::suggestedTitle(text);
            draft.body = text;
        }
    } else {
        // Relies on an outcome being unavailable whenever it is not a success; a third kind would
        // need its own branch before this one.
        prepared.notice = noticeFor(outcome.asUnavailable()->reason);
    }
    return prepared;
}

} // namespace tt

/*
 * Collects a new task or bookmark in the shared record form and builds a draft from it. The
 * constructor adds the fields, and the ones for a task alone stay null on a bookmark's sheet, so
 * create() reads them only after testing the type. The name decides whether the main button is on,
 * while the source is checked when create() runs. The result of the create action goes to
 * settle(), which closes the sheet or shows a message.
 */
#include "app/library/sheets/manual_entry_view.h"

#include "app/widgets/record_label_selector.h"
#include "app/widgets/record_sheet_parts.h"
#include "core/models/orlin_error.h"
#include "core/selection/source_location_resolver.h"
#include "core/text/text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace tt {

namespace {

// An empty status line says nothing; the sheet's own message stands in.
std::function<std::optional<QString>()> spokenStatus(std::function<std::optional<QString>()> statusMessage)
{
    // Asked when a save has failed, not when the sheet is built. A missing callback and an empty
    // text both give nullopt, which makes the base fall back to the text passed to settle(): ""
    // ends up as "TackTrove could not save this entry."
    return [statusMessage = std::move(statusMessage)]() -> std::optional<QString> {
        std::optional<QString> message = statusMessage ? statusMessage() : std::nullopt;
        if (message && message->isEmpty()) {
            return std::nullopt;
        }
        return message;
    };
}

} // namespace

// The base is built first and takes copies of the callbacks, so moving `actions` into the member
// afterwards is in order.
ManualEntryView::ManualEntryView(CaptureType type, Actions actions, QDateTime now, QWidget* parent)
    : RecordSheet({QStringLiteral("manualEntryView"), 540, type == CaptureType::task ? 400 : 330,
                   type == CaptureType::task ? tr("New Task") : tr("New Bookmark"),
                   type == CaptureType::task ? tr("Add something you want to act on")
                                             : tr("Save something worth returning to")},
                  {spokenStatus(actions.statusMessage), actions.dismiss}, parent),
      type_(type), actions_(std::move(actions))
{
    const bool isTask = type_ == CaptureType::task;
    // Must precede addDueDate(), which reads it for the picker's first day; its time of day stays
    // when another day is picked.
    dueDate_ = std::move(now);
    addNameAndSource({QString(), QString(), tr("Enter a name to save."), tr("Source URL or file path (optional)")});
    addLabels({RecordLabel::work});
    if (isTask) {
        addPriority(TaskPriority::medium)->addStretch(1);
        addDueDate(tr("Add a due date"), false);
        addAttachments({});
        addNotes(QString());
    }
    finish(isTask ? record_sheet::accentButton(QStringLiteral("checkmark"), tr("Create Task"), this)
                  : record_sheet::accentButton(QStringLiteral("bookmark"), tr("Save Bookmark"), this));
    createButton()->setObjectName(QStringLiteral("createButton"));
}

// QLineEdit sets the modified flag on typing and clears it on setText(), so a fresh sheet shows no
// note though its name is empty.
bool ManualEntryView::nameRequiredShown() const
{
    // Once the user has typed in the name, an empty one says why the sheet
    // cannot be saved.
    return nameField()->isModified() && text::trimmed(nameField()->text()).isEmpty();
}

bool ManualEntryView::canCreate() const
{
    // The same limit as the edit sheet's: a record the sheet may create can
    // always be edited and saved again.
    const QString title = text::trimmed(nameField()->text());
    return !title.isEmpty() && !record_sheet::exceedsTitleLimit(title);
}

// Does not test the name itself: the button and the confirm key lead here only while the button is
// enabled, which needs canCreate().
void ManualEntryView::create()
{
    showValidation(std::nullopt);
    const QString sourceText = text::trimmed(sourceField()->text());
    std::optional<Url> sourceURL;
    if (!sourceText.isEmpty()) {
        // The draft carries the normalized form, not the typed text. An empty field skips this and
        // leaves the draft without a source URL.
        sourceURL = SourceLocationResolver::normalize(sourceText);
        if (!sourceURL) {
            showValidation(OrlinError::invalidURL().errorDescription());
            return;
        }
    }
    if (!actions_.create) {
        return;
    }
    const bool isTask = type_ == CaptureType::task;
    CaptureDraft draft;
    draft.title = nameField()->text();
    draft.body = isTask ? notesEditor()->toPlainText() : QString();
    draft.type = type_;
    draft.source.applicationName = QStringLiteral("TackTrove");
    draft.source.bundleIdentifier = QStringLiteral("com.orlin.app");
    draft.source.processIdentifier = std::nullopt;
    draft.source.sourceURL = sourceURL;
    if (isTask) {
        // The picker keeps its day while the toggle is off, so the toggle alone decides: a day
        // picked and then switched off gives nullopt.
        draft.dueDate = dueDateToggle()->isChecked() ? std::optional<QDateTime>(dueDate_) : std::nullopt;
        draft.priority = record_sheet::priorityOf(priorityPicker());
    }
    const std::set<RecordLabel>& selected = labelSelector()->selection();
    draft.labels = std::vector<RecordLabel>(selected.begin(), selected.end());
    // The list is copied and the draft is built anew on each call, so after a failure the form can
    // be sent again.
    settle(actions_.create(std::move(draft), isTask ? attachmentURLs_ : std::vector<QUrl>{}),
           tr("TackTrove could not save this entry."));
}

} // namespace tt

/*
 * Fills the shared record form from a saved item and turns the edited fields back into one update.
 * The constructor adds the fields in order, with priority, status, due date, attachments and notes
 * for a task alone, and ends with finish(), which builds the footer. From then on refresh() asks
 * canSave() whether the main button is on, and save() asks it again before it calls the save
 * action. Where a bookmark's sheet has no field, the value comes from item_.
 */
#include "app/library/sheets/edit_details_view.h"

#include "app/brand/text_colors.h"

#include "app/widgets/record_label_selector.h"
#include "app/widgets/record_sheet_parts.h"
#include "core/selection/source_location_resolver.h"
#include "core/text/text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace tt {

namespace {

// Inclusive: 100,000 characters pass, 100,001 do not. The message in save() spells the number out,
// so the two change together.
constexpr qsizetype kMaximumNotesLength = 100'000;

} // namespace

QString EditDetailsView::progressText(TaskProgress progress)
{
    switch (progress) {
    case TaskProgress::notStarted:
        return tr("New");
    case TaskProgress::working:
        return tr("Working");
    case TaskProgress::waiting:
    case TaskProgress::completed:
    case TaskProgress::failed:
        return tr("Review");
    }
    // Reached only by a value outside the enumerators; with no default above, a compiler can warn
    // when a new one is not handled.
    return tr("Review");
}

// The base is built before item_ and actions_, so it reads `item` and copies the two callbacks
// before the moves empty them.
EditDetailsView::EditDetailsView(NotionListItem item, std::vector<QUrl> attachmentURLs, Actions actions,
                                 QDateTime now, QWidget* parent)
    : RecordSheet(
          {QStringLiteral("editDetailsView"), 560, item.type == CaptureType::task ? 400 : 350,
           item.type == CaptureType::task ? tr("Edit Task") : tr("Edit Bookmark"),
           tr("Update the details saved in TackTrove and connected services")},
          {actions.statusMessage, actions.dismiss}, parent),
      item_(std::move(item)), actions_(std::move(actions))
{
    // Set before addDueDate(), which starts the picker on this date. The picker changes the day
    // alone: an item due on the 12th at 15:00 and moved to the 14th stays at 15:00.
    dueDate_ = item_.dueDate.value_or(now);
    addNameAndSource({item_.title, item_.source, tr("Enter a name to save the changes."),
                      tr("Source URL or absolute file path (optional)")});
    addLabels(std::set<RecordLabel>(item_.labels.begin(), item_.labels.end()));
    if (item_.type == CaptureType::task) {
        QHBoxLayout* row = addPriority(item_.priority.value_or(TaskPriority::medium));
        row->setSpacing(18);
        row->addWidget(new QLabel(tr("Status"), form()));
        statusValue_ = new QLabel(progressText(item_.progress), form());
        statusValue_->setObjectName(QStringLiteral("statusValue"));
        statusValue_->setStyleSheet(QStringLiteral("color: %1;").arg(TextColor::secondary().name()));
        row->addWidget(statusValue_);
        row->addStretch(1);
        addDueDate(tr("Has due date"), item_.dueDate.has_value());
        addAttachments(std::move(attachmentURLs));
        addNotes(item_.notes);
    }
    // Comes after the fields, since finish() runs refresh(), which reads the name field and calls
    // canSave(). saveButton() is null until then.
    finish(record_sheet::accentButton(QStringLiteral("checkmark"), tr("Save Changes"), this));
    saveButton()->setObjectName(QStringLiteral("saveButton"));
}

bool EditDetailsView::includeDueDate() const
{
    // Without a toggle, a date the item already has is kept; dueDate_ was filled from it.
    return dueDateToggle() ? dueDateToggle()->isChecked() : item_.dueDate.has_value();
}

QString EditDetailsView::notes() const
{
    return notesEditor() ? notesEditor()->toPlainText() : item_.notes.toString();
}

bool EditDetailsView::nameRequiredShown() const
{
    // Why Save is off, as the name is typed.
    return text::trimmed(nameField()->text()).isEmpty();
}

bool EditDetailsView::canSave() const
{
    const QString title = text::trimmed(nameField()->text());
    if (title.isEmpty() || record_sheet::exceedsTitleLimit(title)) {
        return false;
    }
    if (text::characterCount(notes()) > kMaximumNotesLength) {
        return false;
    }
    const QString source = text::trimmed(sourceField()->text());
    // An empty source is allowed; other text must normalize.
    return source.isEmpty() || SourceLocationResolver::normalize(source).has_value();
}

void EditDetailsView::save()
{
    showValidation(std::nullopt);
    const QString title = text::trimmed(nameField()->text());
    const QString notesText = notes();
    if (!canSave()) {
        // Tests in the order of canSave(), so the last branch can only mean the source. A new
        // check there needs a branch here.
        showValidation(title.isEmpty()                          ? tr("Enter a name before saving.")
                       : record_sheet::exceedsTitleLimit(title) ? record_sheet::titleLimitMessage()
                       : text::characterCount(notesText) > kMaximumNotesLength
                           ? tr("Notes can contain up to 100,000 characters.")
                           : tr("Enter a valid source URL or absolute file path."));
        return;
    }
    if (!actions_.save) {
        return;
    }
    const std::set<RecordLabel>& labels = labelSelector()->selection();
    const TaskPriority priority = priorityPicker() ? record_sheet::priorityOf(priorityPicker())
                                                   : item_.priority.value_or(TaskPriority::medium);
    // The source goes on as typed, only trimmed; normalize() served as a check. Progress passes
    // through, as the sheet shows it but cannot change it.
    RecordDetailsUpdate update = RecordDetailsUpdate::make(
        item_.type, title, text::trimmed(sourceField()->text()), notesText,
        includeDueDate() ? std::optional<QDateTime>(dueDate_) : std::nullopt, priority, item_.progress,
        std::vector<RecordLabel>(labels.begin(), labels.end()));
    // The item and the attachment list are passed as copies, so the sheet still holds both for
    // another try after a failed save.
    settle(actions_.save(item_, std::move(update), attachmentURLs_), tr("TackTrove could not save the changes."));
}

} // namespace tt

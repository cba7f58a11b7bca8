/*
 * Turns one user action on a library row into a RecordEdit and reports the outcome on the status
 * line. The update methods pack their change as closures over copied values and hand it to
 * editField, which holds a busy key, awaits the shared edit path and then publishes the result.
 * Deletion runs its own course and chooses between a synchronised record and a Notion page. Busy
 * keys live in the published model state, so a second request for a held key is dropped. This
 * object may be destroyed during a wait, so code that resumes checks a QPointer before it touches
 * members.
 */
#include "app/model/record_edits.h"

#include "app/model/agent_handoff.h"
#include "app/model/cloud_sync.h"
#include "core/library/library_service.h"
#include "core/persistence/task_attachment_store.h"
#include "core/services/interfaces/date_providing.h"
#include "core/sync/cloud_record_service.h"
#include "core/sync/record_limits.h"
#include "core/text/text.h"

#include <QPointer>

namespace tt {

// The arguments taken by reference are stored as references and must outlive this object. The
// shared pointers are copied into the closures of an edit, which can then use the services without
// reaching through `this`.
RecordEdits::RecordEdits(ModelPublisher& published, const AttachedAccount& account, CloudSync& sync,
                         RecordEditPath& edits, AgentHandoff& handoff, std::shared_ptr<LibraryService> library,
                         std::shared_ptr<TaskAttachmentStore> attachments, std::shared_ptr<DateProviding> dateProvider,
                         std::function<std::optional<Url>(QString)> normalizeSource)
    : published_(published), account_(account), sync_(sync), edits_(edits), handoff_(handoff),
      library_(std::move(library)), attachments_(std::move(attachments)), dateProvider_(std::move(dateProvider)),
      normalizeSource_(std::move(normalizeSource))
{
}

// Both arguments are taken by value and so live in the coroutine frame for the whole wait. The
// result is true only after the edit itself completed; a busy key, a refusal, an exception or the
// loss of this object gives false.
QCoro::Task<bool> RecordEdits::editField(NotionListItem item, FieldEdit field)
{
    QPointer<RecordEdits> self(this);
    // For a row with id `a1`, a priority edit holds `a1:priority` and a label edit `a1:labels`, so
    // the two can overlap, while a second priority edit returns false without a status text.
    const QString key = item.id + field.keySuffix;
    if (published_.isBusy(field.busy, key))
        co_return false;
    published_.insertBusy(field.busy, key);
    if (field.refusal) {
        published_.setStatus(*field.refusal);
        published_.removeBusy(field.busy, key);
        co_return false;
    }
    bool succeeded = false;
    try {
        // Only `field.edit` is moved away; the busy set, `afterEdit` and the texts are still read
        // after the wait.
        co_await edits_.edit(item.id, item.type, std::move(field.edit));
        if (!self)
            co_return false;
        // Saved is saved: a later step that fails is reported, and the edit
        // counts as done so that the sheet closes on what was kept.
        bool complete = true;
        if (field.afterEdit) {
            complete = co_await field.afterEdit();
            if (!self)
                co_return false;
        }
        published_.setStatus(complete ? field.doneText : field.partlyDoneText);
        succeeded = true;
    } catch (...) {
        if (self)
            published_.setStatusFor(std::current_exception());
    }
    // Reached after success and after a caught exception alike. A key left behind would make later
    // edits of the same field return false at the busy check.
    if (self)
        published_.removeBusy(field.busy, key);
    co_return succeeded;
}

namespace {

using PageWriter = std::function<QCoro::Task<void>(QString pageID, CaptureType type)>;

// The edit that sets one field of the record, or of a Notion-only row, to
// `value`.
template <typename RecordField, typename RowField, typename Value>
RecordEdit settingField(RecordField CloudRecord::*recordField, RowField NotionListItem::*rowField, Value value,
                        PageWriter changePage)
{
    // The closures hold copies of `value` and of the member pointers, because they can run after
    // the caller's locals are gone.
    RecordEdit edit;
    edit.changeRecord = [recordField, value](CloudRecord& record) { record.*recordField = value; };
    edit.changePage = std::move(changePage);
    edit.changeRow = [rowField, value](NotionListItem& row) { row.*rowField = value; };
    return edit;
}

// The same, for a page property the library service sets from the value
// alone.
template <typename RecordField, typename RowField, typename Value>
RecordEdit settingField(RecordField CloudRecord::*recordField, RowField NotionListItem::*rowField, Value value,
                        std::shared_ptr<LibraryService> library,
                        QCoro::Task<void> (LibraryService::*setPage)(QString, Value))
{
    // This lambda only passes on the service's task and is not a coroutine itself, so no coroutine
    // frame refers back to its captures. `Value` is deduced from the argument and from the
    // signature of `setPage`, and both must agree exactly.
    PageWriter changePage = [library, setPage, value](QString pageID, CaptureType) {
        return (*library.*setPage)(pageID, value);
    };
    return settingField(recordField, rowField, value, std::move(changePage));
}

// Gives the methods that are not coroutines a finished answer to return when the record type does
// not fit; no key is taken and no status is set.
QCoro::Task<bool> refused() { co_return false; }

} // namespace

// The key is the bare item id in `completingItemIDs`, a different set from the one the field edits
// use, so marking done does not wait for them. The result is dropped because editField has already
// put success or an error on the status line.
QCoro::Task<void> RecordEdits::setDone(NotionListItem item, bool isDone)
{
    // Named before the wait: GCC 12 destroys the captures of a temporary in
    // a co_await expression twice.
    FieldEdit field{.busy = &ModelState::completingItemIDs,
                    .edit = settingField(&CloudRecord::done, &NotionListItem::isDone, isDone, library_,
                                         &LibraryService::setDone),
                    .doneText = captureTypeTitle(item.type) +
                                (isDone ? QStringLiteral(" marked done.") : QStringLiteral(" restored."))};
    co_await editField(std::move(item), std::move(field));
}

QCoro::Task<bool> RecordEdits::updateTaskPriority(NotionListItem item, TaskPriority priority)
{
    if (item.type != CaptureType::task)
        return refused();
    return editField(std::move(item), {.keySuffix = QStringLiteral(":priority"),
                                       .edit = settingField(&CloudRecord::priority, &NotionListItem::priority, priority,
                                                            library_, &LibraryService::updateTaskPriority),
                                       .doneText = QStringLiteral("Task priority updated.")});
}

QCoro::Task<bool> RecordEdits::updateTaskDueDate(NotionListItem item, std::optional<QDateTime> dueDate)
{
    if (item.type != CaptureType::task)
        return refused();
    // A missing date is passed on like any other value and clears the field; it also selects the
    // second text.
    return editField(std::move(item), {.keySuffix = QStringLiteral(":due-date"),
                                       .edit = settingField(&CloudRecord::dueDate, &NotionListItem::dueDate, dueDate,
                                                            library_, &LibraryService::updateTaskDueDate),
                                       .doneText = dueDate ? QStringLiteral("Task due date updated.")
                                                           : QStringLiteral("Task due date cleared.")});
}

QCoro::Task<bool> RecordEdits::updateLabels(NotionListItem item, std::vector<RecordLabel> labels)
{
    // Copied to a local so that the closure shares ownership of the service instead of capturing
    // `this`.
    auto library = library_;
    // Ordered once, so that the record, the page and the row are given the same list.
    const std::vector<RecordLabel> normalized = inLabelOrder(std::move(labels));
    // The page is written against the database of its record type.
    PageWriter write = [library, normalized](QString page, CaptureType type) {
        return library->updateLabels(page, type, normalized);
    };
    return editField(std::move(item), {.keySuffix = QStringLiteral(":labels"),
                                       .edit = settingField(&CloudRecord::labels, &NotionListItem::labels, normalized,
                                                            std::move(write)),
                                       .doneText = QStringLiteral("Labels updated.")});
}

// The checks run in sequence and the first that fails supplies the text; nullopt lets the save go
// ahead.
std::optional<QString> RecordEdits::detailsProblem(const RecordDetailsUpdate& details,
                                                   const std::optional<Url>& source) const
{
    if (details.title.isEmpty())
        return QStringLiteral("Enter a name before saving.");
    // A length equal to the limit still passes, here and for the notes.
    if (text::characterCount(details.title) > record_limits::kTitleCharacters)
        return QStringLiteral("Names can contain up to 500 characters.");
    if (text::characterCount(details.notes) > record_limits::kBodyCharacters)
        return QStringLiteral("Notes can contain up to 100,000 characters.");
    // An empty source is allowed; only text for which the normalizer returned no Url is refused.
    if (!details.source.isEmpty() && !source)
        return QStringLiteral("Enter a valid web URL or absolute file path.");
    return std::nullopt;
}

namespace {

// Which fields of the row an edit sheet's update changes.
struct ChangedDetails {
    bool title = false;
    bool source = false;
    bool notes = false;
    bool dueDate = false;
    bool priority = false;
    bool progress = false;
    bool labels = false;

    // `current` (an update or a row of the library) with the changed fields
    // taken from `update`.
    template <typename Fields>
    Fields over(Fields current, const RecordDetailsUpdate& update) const
    {
        // If the sheet changed only the title while the row's priority moved from low to high, the
        // result has the sheet's title and the high priority.
        if (title)
            current.title = update.title;
        if (source)
            current.source = update.source;
        if (notes)
            current.notes = update.notes;
        if (dueDate)
            current.dueDate = update.dueDate;
        if (priority)
            current.priority = update.priority;
        if (progress)
            current.progress = update.progress;
        if (labels)
            current.labels = update.labels;
        return current;
    }
};

// The opened row is first converted with fromItem, so both sides are compared in the same form.
ChangedDetails changedDetails(const NotionListItem& opened, const RecordDetailsUpdate& update)
{
    const RecordDetailsUpdate before = RecordDetailsUpdate::fromItem(opened);
    ChangedDetails changed;
    changed.title = update.title != before.title;
    changed.source = update.source != before.source;
    changed.notes = update.notes != before.notes;
    changed.dueDate = update.dueDate != before.dueDate;
    changed.priority = update.priority != before.priority;
    changed.progress = update.progress != before.progress;
    // Both lists are put in label order first, so a mere difference in order does not count as a
    // change.
    changed.labels = inLabelOrder(update.labels) != inLabelOrder(before.labels);
    return changed;
}

} // namespace

QCoro::Task<bool> RecordEdits::updateDetails(NotionListItem item, RecordDetailsUpdate details,
                                             std::optional<QStringList> attachmentURLs)
{
    if (details.type != item.type)
        return refused();
    auto library = library_;
    auto attachments = attachments_;
    auto dateProvider = dateProvider_;
    const std::optional<Url> sourceURL = normalizeSource_(details.source);
    // Copied before `item` is moved into editField, since the closures need the id later.
    const QString itemID = item.id;
    FieldEdit field;
    field.keySuffix = QStringLiteral(":details");
    // Only worked out here. editField shows it once the key is held, so a details save that finds
    // the key busy returns false without this text.
    field.refusal = detailsProblem(details, sourceURL);
    // The sheet worked on a copy of the row taken when it opened; only what
    // the user changed there is written, so that whatever changed the record
    // meanwhile (an agent's progress, an edit on another device) stays.
    const ChangedDetails changed = changedDetails(item, details);
    const bool isTask = details.type == CaptureType::task;
    field.edit.changeRecord = [details, sourceURL, changed, isTask](CloudRecord& record) {
        if (changed.title)
            record.title = details.title;
        // For a type other than task, body, due date and priority are emptied on every save,
        // changed or not; a task has them written only when the user changed them.
        if (changed.notes || !isTask)
            record.body = isTask ? details.notes : QString();
        if (changed.source)
            record.source.sourceURL = sourceURL;
        if (changed.dueDate || !isTask)
            record.dueDate = isTask ? details.dueDate : std::nullopt;
        if (changed.priority || !isTask)
            record.priority = isTask ? details.priority : std::nullopt;
        if (changed.progress)
            record.progress = details.progress;
        if (changed.labels)
            record.labels = details.labels;
    };
    // The page gets the row as it stands with the user's changes laid over
    // it, never the sheet's stale copy of the other fields.
    QPointer<CloudSync> sync(&sync_);
    // The rows are looked up when the page is written, not when the sheet was saved, so the merge
    // starts from the latest listed values. CloudSync is held weakly because the closure does not
    // own it; without it, or without a matching row, `details` is sent as it stands.
    field.edit.changePage = [library, details, changed, sync, itemID](QString page, CaptureType type) {
        RecordDetailsUpdate merged = details;
        const SharedList<NotionListItem> rows = sync ? sync->libraryRows(type) : SharedList<NotionListItem>();
        for (const NotionListItem& row : rows) {
            // The listed row may carry the item's id or the id of the page being written.
            if (row.id == itemID || row.id == page) {
                merged = changed.over(RecordDetailsUpdate::fromItem(row), details);
                break;
            }
        }
        return library->updateDetails(page, merged);
    };
    // The timestamp is set locally, so the listed row shows the change as recent without another
    // fetch.
    field.edit.changeRow = [details, changed, dateProvider](NotionListItem& row) {
        row = changed.over(std::move(row), details);
        row.updatedAt = dateProvider->now();
    };
    // No value means the attachments are not touched, while an empty list still reaches
    // copyAttachments. A false result keeps the edit and selects `partlyDoneText`.
    if (attachmentURLs) {
        field.afterEdit = [attachments, itemID, urls = *attachmentURLs] {
            return copyAttachments(attachments, itemID, urls);
        };
    }
    field.doneText = captureTypeTitle(details.type) + QStringLiteral(" updated.");
    field.partlyDoneText =
        captureTypeTitle(details.type) + QStringLiteral(" updated, but its attachments could not be copied.");
    return editField(std::move(item), std::move(field));
}

// Keeps its own busy set and does not pass through editField, since there is no field to change
// and the two kinds of row need different clean-up afterwards.
QCoro::Task<void> RecordEdits::deleteItem(NotionListItem item)
{
    QPointer<RecordEdits> self(this);
    const auto deleting = &ModelState::deletingItemIDs;
    // An item in progress is left alone, and no status is set.
    if (item.progress == TaskProgress::working)
        co_return;
    if (published_.isBusy(deleting, item.id))
        co_return;
    published_.insertBusy(deleting, item.id);
    const QUuid recordID(item.id);
    try {
        // QUuid is null for text that is not a UUID. Both a valid id and an attached record
        // service are needed for this branch; otherwise the id is used as a Notion page id.
        if (!recordID.isNull() && account_.recordService) {
            // Looked up before the deletion, while the record can still be found; if it is not
            // found, deleteRecord gets no page.
            std::optional<QString> pageID;
            if (auto record = sync_.cloudRecord(item.id))
                pageID = record->notionPageID;
            co_await edits_.deleteRecord(recordID, pageID);
            if (!self)
                co_return;
            handoff_.forgetAssociations(item.id);
            published_.setStatus(captureTypeTitle(item.type) + QStringLiteral(" deleted from TackTrove."));
        } else {
            co_await library_->deletePage(item.id);
            if (!self)
                co_return;
            const auto list = item.type == CaptureType::bookmark ? &ModelState::notionBookmarks
                                                                 : &ModelState::notionTasks;
            // Published lists are immutable, so the row is erased from a copy that replaces the
            // list. The state is read after the wait, which keeps rows published in the meantime.
            std::vector<NotionListItem> rows = (published_.state().*list).toVector();
            std::erase_if(rows, [&](const NotionListItem& row) { return row.id == item.id; });
            published_.publish(list, std::move(rows));
            if (item.type == CaptureType::task)
                handoff_.forgetAssociations(item.id);
            published_.setStatus(captureTypeTitle(item.type) + QStringLiteral(" moved to Notion Trash."));
        }
    } catch (...) {
        if (self)
            published_.setStatusFor(std::current_exception());
    }
    // `item` belongs to the coroutine frame, so its id is still valid here even though its row has
    // left the list.
    if (self)
        published_.removeBusy(deleting, item.id);
}

} // namespace tt

#pragma once

#include "app/model/model_state.h"
#include "app/model/record_edit_path.h"
#include "core/url/url.h"

#include <QObject>

#include <QCoro/QCoroTask>

namespace tt {

class AgentHandoff;
class CloudSync;
class DateProviding;
class LibraryService;
class TaskAttachmentStore;

// The library's changes to one record: done, deleted, priority, due date,
// labels and the details sheet. Every field edit goes through the shared
// edit path under a busy key of its own.
class RecordEdits final : public QObject {
public:
    RecordEdits(ModelPublisher& published, const AttachedAccount& account, CloudSync& sync, RecordEditPath& edits,
                AgentHandoff& handoff, std::shared_ptr<LibraryService> library,
                std::shared_ptr<TaskAttachmentStore> attachments, std::shared_ptr<DateProviding> dateProvider,
                std::function<std::optional<Url>(QString)> normalizeSource);

    QCoro::Task<void> setDone(NotionListItem item, bool isDone);
    QCoro::Task<void> deleteItem(NotionListItem item);
    QCoro::Task<bool> updateTaskPriority(NotionListItem item, TaskPriority priority);
    QCoro::Task<bool> updateTaskDueDate(NotionListItem item, std::optional<QDateTime> dueDate);
    QCoro::Task<bool> updateLabels(NotionListItem item, std::vector<RecordLabel> labels);
    QCoro::Task<bool> updateDetails(NotionListItem item, RecordDetailsUpdate details,
                                    std::optional<QStringList> attachmentURLs);

private:
    // One per-field operation: the row's edit, held under the row's id and
    // `keySuffix` in `busy`, and what the status line says.
    struct FieldEdit {
        ModelPublisher::BusySet busy = &ModelState::updatingTaskFieldKeys;
        QString keySuffix;
        // Refuses the edit with this text once the key is held.
        std::optional<QString> refusal;
        RecordEdit edit;
        // Runs after the edit succeeded, before the status is shown; false
        // when it failed but the edit stands, which `partlyDoneText` says.
        std::function<QCoro::Task<bool>()> afterEdit;
        QString doneText;
        QString partlyDoneText;
    };
    QCoro::Task<bool> editField(NotionListItem item, FieldEdit field);
    std::optional<QString> detailsProblem(const RecordDetailsUpdate& details, const std::optional<Url>& source) const;

    ModelPublisher& published_;
    const AttachedAccount& account_;
    CloudSync& sync_;
    RecordEditPath& edits_;
    AgentHandoff& handoff_;
    std::shared_ptr<LibraryService> library_;
    std::shared_ptr<TaskAttachmentStore> attachments_;
    std::shared_ptr<DateProviding> dateProvider_;
    std::function<std::optional<Url>(QString)> normalizeSource_;
};

} // namespace tt

#pragma once

#include "app/model/model_state.h"

#include <QObject>

#include <QCoro/QCoroTask>

namespace tt {

class CloudSync;
class LibraryService;

// One change of a library row: what it does to the stored record, to a
// Notion page and to a row that lives only in Notion.
struct RecordEdit {
    // Changes the fields of this edit only, on the record as stored.
    std::function<void(CloudRecord&)> changeRecord;
    // Writes the change to a page: a synchronised record's linked page, or
    // the row's own page when the row lives only in Notion.
    std::function<QCoro::Task<void>(QString pageID, CaptureType type)> changePage;
    // Changes a Notion-only row once its page took the change; empty leaves
    // the listed rows alone.
    std::function<void(NotionListItem&)> changeRow;
};

// The one course every edit of a library row takes. A synchronised record
// is changed as stored, saved through the record service, reloaded and
// synchronised, then mirrored to its linked page when Notion is connected;
// a row that lives only in Notion changes its page and then the listed row.
class RecordEditPath final : public QObject {
public:
    RecordEditPath(ModelPublisher& published, const AttachedAccount& account, CloudSync& sync,
                   std::shared_ptr<LibraryService> library);

    // Throws what the record service or Notion throws; a listed record with
    // no account attached is authenticationRequired, one the store no
    // longer holds (deleted since it was listed) recordDeleted.
    QCoro::Task<void> edit(QString itemID, CaptureType type, RecordEdit edit);
    // Deletes a synchronised record, then its linked page when Notion is
    // connected.
    QCoro::Task<void> deleteRecord(QUuid recordID, std::optional<QString> pageID);
    // Changes one row of the Notion list of that type in place and
    // publishes the list; a row that is no longer listed is left alone.
    void updateNotionRow(CaptureType type, const QString& itemID, const std::function<void(NotionListItem&)>& change);

private:
    // Runs `pageChange` on the linked page once the store, the sync and the
    // Notion connection allow it.
    QCoro::Task<void> afterStoreChange(std::optional<QString> pageID, std::function<QCoro::Task<void>(QString)> pageChange);

    ModelPublisher& published_;
    const AttachedAccount& account_;
    CloudSync& sync_;
    std::shared_ptr<LibraryService> library_;
};

} // namespace tt

#include "app/model/record_edit_path.h"

#include "app/model/model_log.h"
#include "app/model/cloud_sync.h"
#include "core/library/library_service.h"
#include "core/models/commercial_error.h"
#include "core/sync/cloud_record_service.h"

#include <QPointer>

#include <algorithm>

namespace tt {

RecordEditPath::RecordEditPath(ModelPublisher& published, const AttachedAccount& account, CloudSync& sync,
                               std::shared_ptr<LibraryService> library)
    : published_(published), account_(account), sync_(sync), library_(std::move(library))
{
}

QCoro::Task<void> RecordEditPath::edit(QString itemID, CaptureType type, RecordEdit edit)
{
    QPointer<RecordEditPath> self(this);
    if (std::optional<CloudRecord> listed = sync_.cloudRecord(itemID)) {
        auto recordService = account_.recordService;
        if (!recordService)
            throw CommercialError::authenticationRequired();
        // The listed copy may be older than the store (a pull or an agent's
        // progress stored since the list was loaded): the change is made to
        // the record as stored, in the write that saves it.
        const std::optional<LocalRecordEnvelope> saved =
            co_await recordService->change(listed->id, std::move(edit.changeRecord));
        if (!self)
            co_return;
        if (!saved) {
            // Deleted meanwhile (here or on another device): nothing was
            // saved, and the user is told so. The lists are brought up to
            // date so that the row goes away; a refresh that fails would
            // only hide why the edit failed.
            try {
                co_await sync_.refreshCloudRecords();
            } catch (...) {
                logHandledFailure("list the records after an edit of a deleted record");
            }
            throw CommercialError::recordDeleted();
        }
        const CaptureType recordType = saved->record.type;
        std::function<QCoro::Task<void>(QString)> mirror = [changePage = edit.changePage, recordType](QString pageID) {
            return changePage(pageID, recordType);
        };
        co_await afterStoreChange(saved->record.notionPageID, std::move(mirror));
        co_return;
    }
    // Not listed: a row that lives only in Notion, or the row of a record
    // deleted since it was listed (its sheet may still be open on it), which
    // has no page of its own to change.
    // The store's own document is read in place, not copied and sorted.
    if (auto store = account_.repository; store && account_.recordService && !QUuid(itemID).isNull()) {
        const QUuid id(itemID);
        const std::shared_ptr<const AccountStoreDocument> stored = co_await store->snapshot();
        if (!self)
            co_return;
        const auto deleted = [&id](const LocalRecordEnvelope& e) { return e.record.id == id && e.record.deletedAt; };
        if (std::any_of(stored->records.begin(), stored->records.end(), deleted))
            throw CommercialError::recordDeleted();
    }
    co_await edit.changePage(itemID, type);
    if (!self || !edit.changeRow)
        co_return;
    updateNotionRow(type, itemID, edit.changeRow);
}

QCoro::Task<void> RecordEditPath::deleteRecord(QUuid recordID, std::optional<QString> pageID)
{
    QPointer<RecordEditPath> self(this);
    auto recordService = account_.recordService;
    if (!recordService)
        throw CommercialError::authenticationRequired();
    auto library = library_;
    std::function<QCoro::Task<void>(QString)> deletePage = [library](QString page) {
        return library->deletePage(page);
    };
    co_await recordService->deleteRecord(recordID);
    if (!self)
        co_return;
    co_await afterStoreChange(std::move(pageID), std::move(deletePage));
}

QCoro::Task<void> RecordEditPath::afterStoreChange(std::optional<QString> pageID,
                                                   std::function<QCoro::Task<void>(QString)> pageChange)
{
    QPointer<RecordEditPath> self(this);
    co_await sync_.refreshCloudRecords();
    if (!self)
        co_return;
    co_await sync_.reconcileCloud(false);
    if (!self)
        co_return;
    const bool configured = co_await library_->isNotionConfigured();
    if (!self)
        co_return;
    if (configured && pageID)
        co_await pageChange(*pageID);
}

void RecordEditPath::updateNotionRow(CaptureType type, const QString& itemID,
                                     const std::function<void(NotionListItem&)>& change)
{
    const auto list = type == CaptureType::bookmark ? &ModelState::notionBookmarks : &ModelState::notionTasks;
    std::vector<NotionListItem> rows = (published_.state().*list).toVector();
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const NotionListItem& row) { return row.id == itemID; });
    if (found == rows.end())
        return;
    change(*found);
    published_.publish(list, std::move(rows));
}

} // namespace tt

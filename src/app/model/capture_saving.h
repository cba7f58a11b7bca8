#pragma once

#include "app/model/model_state.h"
#include "app/model/record_delivery_queue.h"
#include "core/models/capture_draft.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

namespace tt {

class CaptureService;
class CloudSync;
class DeliveryCoordinator;
class NotionLibrary;
class RecordEditPath;
class TaskAttachmentStore;

// Saving new records from the capture panel and the manual-entry sheet,
// deleting recent captures, and the background delivery of new records to
// the backend and Notion.
class CaptureSaving final : public QObject {
public:
    CaptureSaving(ModelPublisher& published, const AttachedAccount& account, CloudSync& sync, RecordEditPath& edits,
                 NotionLibrary& library, std::shared_ptr<CaptureService> captureService,
                 std::shared_ptr<DeliveryCoordinator> deliveryCoordinator,
                 std::shared_ptr<TaskAttachmentStore> attachments);

    QCoro::Task<bool> confirm(CaptureDraft draft);
    QCoro::Task<bool> createManual(CaptureDraft draft, QStringList attachmentURLs);
    QCoro::Task<void> deleteCapture(Capture capture);
    // Delivers a capture of the local store to Notion again (no account).
    QCoro::Task<void> retryDelivery(Capture capture);
    // Synchronises a new record and exports it to Notion in the background.
    void scheduleRecordDelivery(const CloudRecord& record);
    RecordDeliveryQueue& deliveryQueue() { return deliveryQueue_; }

private:
    // What saving one draft does and says, with an account (into the
    // record service, then delivered in the background) and without one
    // (into the capture store, then delivered to Notion directly).
    struct SavePlan {
        // Runs on the stored record before it is listed; false when a
        // part of the save (the attachments) failed but the record stands.
        std::function<QCoro::Task<bool>(CloudRecord record)> prepare;
        QString savedText;
        // Shown instead of `savedText` (or the delivery's text) when the
        // record was saved but `prepare` or `afterDelivery` failed.
        QString preparationFailedText;
        // Shown while a capture without an account is on its way.
        std::optional<QString> exportingText;
        // False when the record stands but a part of it was not kept.
        std::function<QCoro::Task<bool>(Capture delivered)> afterDelivery;
        QString deliveredText;
        QString undeliveredText;
    };
    QCoro::Task<bool> save(CaptureDraft draft, SavePlan plan);
    QCoro::Task<bool> refreshQuietly();
    QCoro::Task<bool> attachAndRefresh(Capture delivered, QStringList attachmentURLs);
    static QCoro::Task<void> deliverRecord(QPointer<CaptureSaving> self, CloudRecord record,
                                           DeliveryJobCancellation cancellation);

    ModelPublisher& published_;
    const AttachedAccount& account_;
    CloudSync& sync_;
    RecordEditPath& edits_;
    NotionLibrary& library_;
    std::shared_ptr<CaptureService> captureService_;
    std::shared_ptr<DeliveryCoordinator> deliveryCoordinator_;
    std::shared_ptr<TaskAttachmentStore> attachments_;
    RecordDeliveryQueue deliveryQueue_;
    // The drafts being saved now.
    std::vector<CaptureDraft> saving_;
};

} // namespace tt

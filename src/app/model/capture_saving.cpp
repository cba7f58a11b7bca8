/*
 * Turns a finished draft into a stored record and sees it on to Notion, reporting progress through
 * the published status line and busy flag. confirm() and createManual() only describe their texts
 * and extra steps in a SavePlan, and save() runs that plan along one of two routes. With an
 * account the record service stores the draft and a queued job delivers it later; without one the
 * capture store delivers it while the caller waits. The object may be destroyed during an await,
 * so a QPointer is tested after a suspension before members are touched again.
 */
#include "app/model/capture_saving.h"

#include "app/model/model_log.h"
#include "app/model/cloud_sync.h"
#include "app/model/notion_library.h"
#include "app/model/record_edit_path.h"
#include "core/persistence/task_attachment_store.h"
#include "core/services/capture_service.h"
#include "core/services/delivery_coordinator.h"
#include "core/sync/cloud_record_service.h"
#include "core/text/uuid.h"

#include <algorithm>

namespace tt {

// The publisher, account, sync, edits and library are held by reference and must outlive this
// object; the services and the attachment store are shared.
CaptureSaving::CaptureSaving(ModelPublisher& published, const AttachedAccount& account, CloudSync& sync,
                           RecordEditPath& edits, NotionLibrary& library, std::shared_ptr<CaptureService> captureService,
                           std::shared_ptr<DeliveryCoordinator> deliveryCoordinator,
                           std::shared_ptr<TaskAttachmentStore> attachments)
    : published_(published), account_(account), sync_(sync), edits_(edits), library_(library),
      captureService_(std::move(captureService)), deliveryCoordinator_(std::move(deliveryCoordinator)),
      attachments_(std::move(attachments))
{
}

// Yields false for a draft already being saved and for a failure that reaches the outer catch,
// whose text goes to the status line. It yields true once the draft is stored, even if this object
// has gone meanwhile.
QCoro::Task<bool> CaptureSaving::save(CaptureDraft draft, SavePlan plan)
{
    QPointer<CaptureSaving> self(this);
    // One save per capture: a second confirm of the same draft (a double
    // Ctrl+Return) while the first is saving would save it twice.
    if (std::find(saving_.begin(), saving_.end(), draft) != saving_.end())
        co_return false;
    saving_.push_back(draft);
    // The draft is moved into the service below, so this copy is what finish() uses to find the
    // entry again.
    const CaptureDraft key = draft;
    const auto finish = [&self, &key, this] {
        if (!self)
            return;
        if (const auto found = std::find(saving_.begin(), saving_.end(), key); found != saving_.end())
            saving_.erase(found);
        // Different drafts may be saved at once: when the first of two finishes, one entry remains
        // and the busy flag stays true until the second is done.
        published_.publish(&ModelState::isBusy, !saving_.empty());
    };
    published_.publish(&ModelState::isBusy, true);
    published_.setStatus(std::nullopt);
    std::exception_ptr failure;
    try {
        // The route is chosen once here; an account attached or detached during the awaits does
        // not switch a running save to the other one.
        if (auto recordService = account_.recordService) {
            const LocalRecordEnvelope envelope = co_await recordService->create(std::move(draft));
            if (!self)
                co_return true;
            // Created is saved: whatever fails after this is reported on its
            // own, the record is delivered all the same, and the save counts
            // as done, or a second try would store it twice.
            std::optional<QString> secondary;
            if (plan.prepare) {
                if (!co_await plan.prepare(envelope.record))
                    secondary = plan.preparationFailedText;
                if (!self)
                    co_return true;
            }
            try {
                co_await sync_.refreshCloudRecords();
            } catch (...) {
                // The first problem keeps the status line: if the attachments already failed, a
                // failed refresh adds nothing.
                if (!secondary)
                    secondary = plan.savedText + QStringLiteral(" ") + safeStatusText(std::current_exception());
            }
            if (!self)
                co_return true;
            published_.setStatus(secondary.value_or(plan.savedText));
            // Only queues the job, so the result of the save does not wait for the delivery or
            // depend on it.
            scheduleRecordDelivery(envelope.record);
        } else {
            // Without an account the capture store delivers to Notion
            // directly.
            const Capture stored = co_await captureService_->enqueue(std::move(draft));
            if (!self)
                co_return true;
            co_await sync_.refresh();
            if (!self)
                co_return true;
            if (plan.exportingText)
                published_.setStatus(*plan.exportingText);
            const Capture delivered = co_await captureService_->attemptDelivery(stored);
            if (!self)
                co_return true;
            // Runs whether or not Notion accepted the capture, so attachments are kept for an
            // undelivered one too.
            const bool complete = co_await plan.afterDelivery(delivered);
            if (!self)
                co_return true;
            const bool exported = delivered.delivery == DeliveryState::delivered;
            if (exported) {
                co_await library_.refreshAfterDelivery();
                if (!self)
                    co_return true;
            }
            // An incomplete save outranks the delivery's outcome: a capture that reached Notion
            // without its attachments shows the preparation text.
            published_.setStatus(!complete ? plan.preparationFailedText
                                           : exported ? plan.deliveredText : plan.undeliveredText);
        }
        finish();
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        published_.setStatusFor(failure);
    finish();
    co_return false;
}

// Logs a failed refresh instead of passing it on, so it cannot turn a stored capture into a failed
// save. The constant true lets it serve as a plan's afterDelivery step.
QCoro::Task<bool> CaptureSaving::refreshQuietly()
{
    try {
        co_await sync_.refresh();
    } catch (...) {
        logHandledFailure("refresh the library after a capture");
    }
    co_return true;
}

// The key is the page ID when there is a non-empty one, otherwise the capture's own ID. The lists
// are refreshed even when copying failed, and only the copying decides the result.
QCoro::Task<bool> CaptureSaving::attachAndRefresh(Capture delivered, QStringList attachmentURLs)
{
    // A delivered capture's attachments belong to its page.
    const QString key = delivered.remotePageID.value_or(QString()).isEmpty() ? uuidText(delivered.id)
                                                                             : *delivered.remotePageID;
    QPointer<CaptureSaving> self(this);
    const bool copied = co_await copyAttachments(attachments_, key, attachmentURLs);
    if (self)
        co_await refreshQuietly();
    co_return copied;
}

// Sets no prepare step, and its afterDelivery step always yields true, so preparationFailedText
// can stay empty.
QCoro::Task<bool> CaptureSaving::confirm(CaptureDraft draft)
{
    SavePlan plan;
    plan.savedText = QStringLiteral("Capture saved locally.");
    plan.exportingText = QStringLiteral("Capture saved locally. Exporting to Notion\u2026");
    plan.afterDelivery = [this](Capture) { return refreshQuietly(); };
    plan.deliveredText = QStringLiteral("Saved to Notion.");
    plan.undeliveredText = QStringLiteral("Capture saved in TackTrove. The optional Notion export can be retried later.");
    return save(std::move(draft), std::move(plan));
}

QCoro::Task<bool> CaptureSaving::createManual(CaptureDraft draft, QStringList attachmentURLs)
{
    const QString name = captureTypeTitle(draft.type);
    auto attachments = attachments_;
    SavePlan plan;
    // Holds the store itself rather than this object, and files the attachments under the record's
    // ID.
    plan.prepare = [attachments, attachmentURLs](CloudRecord record) {
        return copyAttachments(attachments, uuidText(record.id), attachmentURLs);
    };
    plan.savedText = name + QStringLiteral(" saved locally.");
    plan.preparationFailedText = name + QStringLiteral(" saved locally, but its attachments could not be copied.");
    plan.afterDelivery = [this, attachmentURLs](Capture delivered) {
        return attachAndRefresh(std::move(delivered), attachmentURLs);
    };
    plan.deliveredText = name + QStringLiteral(" created in Notion.");
    plan.undeliveredText = QStringLiteral("Saved locally. Open Recent Captures to retry delivery.");
    return save(std::move(draft), std::move(plan));
}

void CaptureSaving::scheduleRecordDelivery(const CloudRecord& record)
{
    QPointer<CaptureSaving> self(this);
    CloudRecord copy = record;
    // The job may run after the caller's record is gone, so it carries its own copy and a
    // QPointer.
    deliveryQueue_.enqueue(record.id, [self, copy](DeliveryJobCancellation cancellation) {
        return deliverRecord(self, copy, cancellation);
    });
}

// Static, with its arguments taken by value, so the coroutine can outlive both the object and the
// queued lambda.
QCoro::Task<void> CaptureSaving::deliverRecord(QPointer<CaptureSaving> self, CloudRecord record,
                                              DeliveryJobCancellation cancellation)
{
    if (!self || cancellation.isCancelled())
        co_return;
    if (!self->sync_.ownsRecord(record))
        co_return;
    co_await self->sync_.reconcileAfterBackgroundChange();
    // The account or the object may have changed while reconciling, so each condition is tested
    // again before anything is exported.
    if (!self || cancellation.isCancelled() || !self->sync_.ownsRecord(record))
        co_return;
    co_await self->library_.exportToNotionIfConnected(std::move(record), cancellation);
}

QCoro::Task<void> CaptureSaving::retryDelivery(Capture capture)
{
    QPointer<CaptureSaving> self(this);
    // An account's records reach Notion through their own background
    // delivery; only the capture store's captures are sent from here.
    if (account_.recordService)
        co_return;
    published_.setStatus(QStringLiteral("Retrying delivery to Notion\u2026"));
    try {
        // The coordinator holds the capture's guard: a second retry waits
        // for the first and finds the capture delivered, so no page is
        // created twice.
        const Capture result = co_await deliveryCoordinator_->retry(capture.id);
        if (!self)
            co_return;
        // Quiet, so a failed refresh does not hide how the delivery went.
        co_await refreshQuietly();
        if (!self)
            co_return;
        if (result.delivery == DeliveryState::delivered) {
            co_await library_.refreshAfterDelivery();
            if (!self)
                co_return;
            published_.setStatus(QStringLiteral("Saved to Notion."));
            co_return;
        }
        QString text = QStringLiteral("Delivery to Notion failed again. The capture stays saved locally.");
        // The emptiness test must come first, as back() on an empty list is undefined.
        if (!result.attempts.empty() && result.attempts.back().safeMessage)
            text += QStringLiteral(" ") + *result.attempts.back().safeMessage;
        published_.setStatus(text);
    } catch (...) {
        if (self)
            published_.setStatusFor(std::current_exception());
    }
}

// Failures end in the status line. A capture with no matching cloud record passes the guard and is
// deleted.
QCoro::Task<void> CaptureSaving::deleteCapture(Capture capture)
{
    QPointer<CaptureSaving> self(this);
    // The library's guard holds here too: a task an agent is working on is
    // not deleted under it.
    if (const auto record = sync_.cloudRecord(uuidText(capture.id));
        record && record->progress == TaskProgress::working) {
        published_.setStatus(QStringLiteral("Wait for Codex to finish before deleting."));
        co_return;
    }
    try {
        if (account_.recordService) {
            co_await edits_.deleteRecord(capture.id, capture.remotePageID);
        } else {
            co_await deliveryCoordinator_->deleteCapture(capture.id);
            if (!self)
                co_return;
            co_await sync_.refresh();
        }
    } catch (...) {
        if (self)
            published_.setStatusFor(std::current_exception());
    }
}

} // namespace tt

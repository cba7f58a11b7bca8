#pragma once

#include "core/models/capture.h"
#include "core/services/capture_service.h"
#include "core/services/interfaces/capture_repository.h"

#include <QCoro/QCoroTask>
#include <QUuid>
#include <memory>
#include <vector>

namespace tt {

// Looks after the Notion delivery of the local captures as a whole: puts
// deliveries an earlier run left half done back in the queue, retries
// captures and deletes them. Each retry goes through the capture service
// while holding that capture's guard, so it never overlaps another delivery
// of the same capture.
class DeliveryCoordinator {
public:
    DeliveryCoordinator(std::shared_ptr<CaptureRepository> repository, std::shared_ptr<CaptureService> captureService);
    DeliveryCoordinator(const DeliveryCoordinator&) = delete;
    DeliveryCoordinator& operator=(const DeliveryCoordinator&) = delete;

    // Captures still `delivering` become `pending` (one save, only when one
    // changed). Returns every capture in stored order.
    QCoro::Task<std::vector<Capture>> recoverInterruptedDeliveries();

    // Delivers the stored capture again, whatever its state, unless it is
    // already delivered (then it is returned as stored). The user's way to
    // send a capture whose delivery could not be confirmed.
    // Fails with OrlinError::destinationNotFound when `id` is not stored.
    QCoro::Task<Capture> retry(QUuid id);

    // Retries the `pending` captures one after another in stored order.
    // Failed captures are left alone: they need the user first, and one whose
    // delivery could not be confirmed may already have its page in Notion.
    QCoro::Task<std::vector<Capture>> retryAll();

    // Removes every capture with this identifier (none is no error).
    QCoro::Task<void> deleteCapture(QUuid id);

private:
    enum class RetryScope { anyUndelivered, pendingOnly };

    // None when `scope` is pendingOnly and the capture is no longer stored
    // or not pending.
    QCoro::Task<std::optional<Capture>> retryStored(QUuid id, RetryScope scope);

    std::shared_ptr<CaptureRepository> repository_;
    std::shared_ptr<CaptureService> captureService_;
};

} // namespace tt

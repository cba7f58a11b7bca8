#include "core/services/delivery_coordinator.h"

#include "core/models/orlin_error.h"

#include <algorithm>
#include <utility>

namespace tt {

DeliveryCoordinator::DeliveryCoordinator(std::shared_ptr<CaptureRepository> repository,
                                         std::shared_ptr<CaptureService> captureService)
    : repository_(std::move(repository)), captureService_(std::move(captureService))
{
}

QCoro::Task<std::vector<Capture>> DeliveryCoordinator::recoverInterruptedDeliveries()
{
    // One operation of the store: a capture stored while this one reads is
    // never written over with the document read before it.
    auto change = [this](StoreDocument& stored) {
        bool changed = false;
        for (Capture& capture : stored.captures) {
            // A capture whose delivery runs in this process right now was
            // not interrupted.
            if (capture.delivery == DeliveryState::delivering && !captureService_->lanes_.contains(capture.id)) {
                capture.delivery = DeliveryState::pending;
                changed = true;
            }
        }
        return changed;
    };
    StoreDocument document = co_await repository_->mutate(change);
    co_return std::move(document.captures);
}

QCoro::Task<Capture> DeliveryCoordinator::retry(QUuid id)
{
    std::optional<Capture> result = co_await retryStored(id, RetryScope::anyUndelivered);
    co_return std::move(*result);
}

QCoro::Task<std::vector<Capture>> DeliveryCoordinator::retryAll()
{
    const StoreDocument document = co_await repository_->load();
    std::vector<QUuid> queued;
    for (const Capture& capture : document.captures) {
        if (capture.delivery == DeliveryState::pending) {
            queued.push_back(capture.id);
        }
    }
    std::vector<Capture> retried;
    for (const QUuid& id : queued) {
        // The capture may have moved on since the list was read (another
        // retry delivered it or found it ambiguous, or it was deleted): only
        // what is still pending is sent.
        std::optional<Capture> result = co_await retryStored(id, RetryScope::pendingOnly);
        if (result) {
            retried.push_back(std::move(*result));
        }
    }
    co_return retried;
}

QCoro::Task<void> DeliveryCoordinator::deleteCapture(QUuid id)
{
    // A delivery running for this capture would write it back after the
    // delete; wait for it to end first.
    auto lock = co_await captureService_->lockCapture(id);
    co_await repository_->deleteCapture(id);
}

QCoro::Task<std::optional<Capture>> DeliveryCoordinator::retryStored(QUuid id, RetryScope scope)
{
    auto lock = co_await captureService_->lockCapture(id);
    const StoreDocument document = co_await repository_->load();
    const auto found = std::find_if(document.captures.begin(), document.captures.end(),
                                    [&](const Capture& capture) { return capture.id == id; });
    if (found == document.captures.end()) {
        if (scope == RetryScope::pendingOnly) {
            // Deleted since retryAll read the list: nothing is left to send,
            // and the walk must not end on a Notion error that is not one.
            co_return std::nullopt;
        }
        throw OrlinError::destinationNotFound();
    }
    Capture capture = *found;
    if (scope == RetryScope::pendingOnly && capture.delivery != DeliveryState::pending) {
        co_return std::nullopt;
    }
    if (capture.delivery == DeliveryState::delivered) {
        lock.publish(true, capture, nullptr);
        co_return capture;
    }
    capture.delivery = DeliveryState::pending;
    co_await repository_->upsert(capture);
    std::optional<Capture> result;
    std::exception_ptr error;
    try {
        result = co_await captureService_->deliverHoldingLane(std::move(capture), true);
    } catch (...) {
        error = std::current_exception();
    }
    lock.publish(true, result, error);
    if (error) {
        std::rethrow_exception(error);
    }
    co_return result;
}

} // namespace tt

/*
 * Stores captures and delivers them to Notion. confirm saves a draft first and, when a destination
 * and a token are present, goes on to deliver, the path that attemptDelivery and exportToNotion
 * take for an existing capture. deliver holds a lane kept per capture identifier, so deliveries of
 * one capture do not overlap and a waiting call can take over the result of the one before it.
 * deliverHoldingLane does the work and writes a failed delivery into the returned capture instead
 * of throwing it. A page that was or may have been made but could not be saved is raised as
 * DeliveryNotRecordedError.
 */
#include "core/services/capture_service.h"

#include "core/async/handled_failure.h"
#include "core/models/orlin_error.h"

#include <utility>

namespace tt {

namespace {

// How one failed delivery is written into the capture.
struct RecordedFailure {
    DeliveryState state;
    DeliveryOutcome outcome;
    std::optional<qint64> statusCode;
    QString message;
};

RecordedFailure recorded(const OrlinError& error, DeliveryState state, DeliveryOutcome outcome)
{
    std::optional<qint64> statusCode;
    // These two kinds are the ones whose status code is recorded; for others the field stays
    // empty.
    if (error.kind() == OrlinError::Case::retryableServiceFailure
        || error.kind() == OrlinError::Case::permanentServiceFailure) {
        statusCode = error.statusCode();
    }
    return {state, outcome, statusCode, error.errorDescription()};
}

// `fromNotion`: the error came out of the Notion call itself, after the page
// request may have gone out.
RecordedFailure recordFailure(const std::exception_ptr& failure, bool fromNotion)
{
    // Rethrown just to sort the error by type. A state of pending leaves the capture open to
    // another try, while failed takes it out of the queue: rateLimited gives pending,
    // ambiguousDelivery gives failed.
    try {
        std::rethrow_exception(failure);
    } catch (const OrlinError& error) {
        switch (error.kind()) {
        case OrlinError::Case::rateLimited:
        case OrlinError::Case::retryableServiceFailure:
        case OrlinError::Case::transportFailure:
            return recorded(error, DeliveryState::pending, DeliveryOutcome::retryableFailure);
        case OrlinError::Case::ambiguousDelivery:
            // The page may exist. Only the user, after looking in Notion, may
            // send it again; nothing retries it by itself.
            return recorded(error, DeliveryState::failed, DeliveryOutcome::ambiguous);
        // Also covers a missing destination or token, which deliverHoldingLane raises itself.
        // Repeating the delivery would not cure those.
        default:
            return recorded(error, DeliveryState::failed, DeliveryOutcome::permanentFailure);
        }
    } catch (...) {
        if (fromNotion) {
            // The Notion client fails this way when a success answer cannot be
            // read: the page was most likely made.
            return recorded(OrlinError::ambiguousDelivery(), DeliveryState::failed, DeliveryOutcome::ambiguous);
        }
        // The failure came before Notion was called, for example while loading the store or
        // reading the token, so no page can exist and trying again cannot make a second one.
        return recorded(OrlinError::transportFailure(QStringLiteral("Delivery failed.")), DeliveryState::pending,
                        DeliveryOutcome::retryableFailure);
    }
}

} // namespace

// Carries the capture as delivered, so the caller still has the page reference that the store
// lacks.
DeliveryNotRecordedError::DeliveryNotRecordedError(Capture delivered, std::exception_ptr cause)
    : capture_(std::move(delivered)), cause_(std::move(cause))
{
}

QString DeliveryNotRecordedError::errorDescription() const
{
    // The stored exception can be examined only by throwing it again. cause_ must not be null
    // here; recordDelivered fills it from a caught exception.
    try {
        std::rethrow_exception(cause_);
    } catch (const Error& error) {
        return error.errorDescription();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return {};
    }
}

CaptureService::CaptureService(std::shared_ptr<CaptureRepository> repository,
                               std::shared_ptr<CredentialStore> credentialStore,
                               std::shared_ptr<NotionServicing> notion, std::shared_ptr<DateProviding> dateProvider,
                               std::shared_ptr<UUIDProviding> uuidProvider)
    : repository_(std::move(repository)),
      credentialStore_(std::move(credentialStore)),
      notion_(std::move(notion)),
      dateProvider_(std::move(dateProvider)),
      uuidProvider_(std::move(uuidProvider))
{
}

QCoro::Task<Capture> CaptureService::confirm(CaptureDraft draft)
{
    // Saved before anything is sent, so the capture is already in the store if the delivery fails
    // or Notion is not connected.
    Capture capture = co_await enqueue(std::move(draft));
    if (!co_await isNotionConfigured()) {
        co_return capture;
    }
    co_return co_await deliver(std::move(capture), true);
}

QCoro::Task<Capture> CaptureService::confirm(CaptureDraft draft, bool exportToNotion)
{
    if (!exportToNotion) {
        co_return co_await enqueue(std::move(draft));
    }
    co_return co_await confirm(std::move(draft));
}

// Needs both a destination and a token that is not empty, and skips the credential store when the
// first is missing. A read error counts as not connected, so confirm returns the stored capture
// instead of failing.
QCoro::Task<bool> CaptureService::isNotionConfigured()
{
    try {
        const StoreDocument document = co_await repository_->load();
        if (!document.destinations) {
            co_return false;
        }
        const std::optional<QString> token = co_await credentialStore_->readToken();
        co_return token && !token->isEmpty();
    } catch (...) {
        logHandledFailure(servicesLog(), "read whether Notion is connected");
        co_return false;
    }
}

// A failure to save reaches the caller, since without the stored copy the draft would exist
// nowhere else in this service.
QCoro::Task<Capture> CaptureService::enqueue(CaptureDraft draft)
{
    const QUuid id = uuidProvider_->makeUUID();
    const QDateTime now = dateProvider_->now();
    Capture capture = draft.makeCapture(id, now);
    co_await repository_->upsert(capture);
    co_return capture;
}

QCoro::Task<Capture> CaptureService::attemptDelivery(Capture capture)
{
    co_return co_await deliver(std::move(capture), true);
}

// Delivers without writing to the store: the new state, page reference and attempt are found only
// in the returned capture.
QCoro::Task<Capture> CaptureService::exportToNotion(Capture capture)
{
    co_return co_await deliver(std::move(capture), false);
}

QCoro::Task<Capture> CaptureService::deliver(Capture capture, bool persistingDeliveryState)
{
    std::optional<Lane::Outcome> joined;
    LaneLock lock = co_await lockCapture(capture.id, &joined);
    // The result of the other kind of delivery is not taken over. An export leaves the store
    // untouched, so a persisting call that waited behind it could not count on its outcome having
    // been saved.
    if (joined && joined->persisting == persistingDeliveryState) {
        // The same delivery was under way when this call came: its result is
        // this call's result, and Notion is not asked a second time.
        if (joined->error) {
            std::rethrow_exception(joined->error);
        }
        if (joined->capture) {
            co_return *joined->capture;
        }
    }
    std::optional<Capture> result;
    std::exception_ptr error;
    try {
        result = co_await deliverHoldingLane(std::move(capture), persistingDeliveryState);
    } catch (...) {
        error = std::current_exception();
    }
    // Published while the lane is still held, and for errors too, so that the next waiter finds
    // this outcome when it gets the lock. The result is passed as a copy, which leaves it intact
    // for the return below.
    lock.publish(persistingDeliveryState, result, error);
    if (error) {
        std::rethrow_exception(error);
    }
    co_return std::move(*result);
}

QCoro::Task<Capture> CaptureService::deliverHoldingLane(Capture capture, bool persistingDeliveryState)
{
    Capture copy = std::move(capture);
    const QDateTime startedAt = dateProvider_->now();
    copy.delivery = DeliveryState::delivering;
    copy.updatedAt = startedAt;
    if (persistingDeliveryState) {
        try {
            co_await repository_->upsert(copy);
        } catch (...) {
            // The delivery goes on; at worst the store keeps the earlier state.
            logHandledFailure(servicesLog(), "store that a capture is being delivered");
        }
    }

    // Either page or failure is set after the block below, and the rest of the method branches on
    // page alone.
    std::optional<NotionPageReference> page;
    std::exception_ptr failure;
    bool fromNotion = false;
    try {
        const StoreDocument document = co_await repository_->load();
        if (!document.destinations) {
            throw OrlinError::destinationNotConfigured();
        }
        DestinationConfiguration destination = document.destinations->destination(copy.type);
        const std::optional<QString> token = co_await credentialStore_->readToken();
        if (!token || token->isEmpty()) {
            throw OrlinError::credentialNotFound();
        }
        // Set right before the call because it changes what an unknown error means: earlier ones
        // are retryable, later ones may have left a page behind.
        fromNotion = true;
        page = co_await notion_->deliver(copy, std::move(destination), *token);
    } catch (...) {
        failure = std::current_exception();
    }

    DeliveryAttempt attempt;
    attempt.id = QUuid::createUuid(); // The system's own: the identifier source's sequence names the captures alone.
    attempt.startedAt = startedAt;
    if (page) {
        copy.delivery = DeliveryState::delivered;
        copy.remotePageID = page->id;
        copy.remotePageURL = page->url;
        attempt.outcome = DeliveryOutcome::delivered;
    } else {
        const RecordedFailure failed = recordFailure(failure, fromNotion);
        copy.delivery = failed.state;
        attempt.outcome = failed.outcome;
        attempt.statusCode = failed.statusCode;
        attempt.safeMessage = failed.message;
    }
    const QDateTime finishedAt = dateProvider_->now();
    copy.updatedAt = finishedAt;
    attempt.finishedAt = finishedAt;
    copy.attempts.push_back(std::move(attempt));
    // Drops the oldest attempts from the front. With one entry over the limit, the range holds
    // exactly the first entry, and the attempt just added stays last, where the check below reads
    // it.
    if (copy.attempts.size() > kAttemptLimit) {
        copy.attempts.erase(copy.attempts.begin(), copy.attempts.end() - std::ptrdiff_t(kAttemptLimit));
    }

    if (persistingDeliveryState) {
        if (copy.delivery == DeliveryState::delivered || copy.attempts.back().outcome == DeliveryOutcome::ambiguous) {
            // The page exists, or may exist. Left `delivering` in the store, the
            // capture would be queued again at the next start and sent without
            // the user having looked: a second page.
            co_await recordDelivered(copy);
        } else {
            try {
                co_await repository_->upsert(copy);
            } catch (...) {
                // Nothing was made in Notion; the start-up recovery puts a
                // capture left `delivering` back in the queue.
                logHandledFailure(servicesLog(), "store a capture's failed delivery");
            }
        }
    }
    co_return copy;
}

// Tries the save twice before giving up. The second failure is thrown with the capture inside, and
// through deliver it also reaches calls that joined this delivery.
QCoro::Task<void> CaptureService::recordDelivered(Capture capture)
{
    try {
        co_await repository_->upsert(capture);
        co_return;
    } catch (...) {
        logHandledFailure(servicesLog(), "save a delivered record at once");
    }
    std::exception_ptr failure;
    try {
        co_await repository_->upsert(capture);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    throw DeliveryNotRecordedError(std::move(capture), failure);
}

// Waits for the capture's lane, creating it on first use. When joined is given, it receives the
// outcome of a delivery that was running, or began, while this call waited.
QCoro::Task<CaptureService::LaneLock> CaptureService::lockCapture(QUuid id, std::optional<Lane::Outcome>* joined)
{
    std::shared_ptr<Lane>& slot = lanes_[id];
    if (!slot) {
        slot = std::make_shared<Lane>();
    }
    // Takes a share of the lane before suspending, so the lane outlives the wait and the slot
    // reference into the map is not needed afterwards.
    std::shared_ptr<Lane> lane = slot;
    // Both values must be read before the wait, since afterwards this call is itself the holder.
    // While the lane is busy, acquisitions equals the serial of the current holder.
    const bool busy = lane->mutex.isLocked();
    const quint64 holderOnArrival = lane->acquisitions;
    AsyncLockGuard guard = co_await lane->mutex.lock();
    const quint64 serial = ++lane->acquisitions;
    // The serial keeps out stale outcomes. If holder 3 is at work on arrival and publishes, 3 >= 3
    // lets the waiter join, even a second waiter, because a joining call publishes nothing. If
    // holder 3 ends without publishing, an outcome left by holder 2 is ignored.
    if (joined && busy && lane->last && lane->last->serial >= holderOnArrival) {
        *joined = lane->last;
    }
    co_return LaneLock(this, id, std::move(lane), std::move(guard), serial);
}

CaptureService::LaneLock::LaneLock(CaptureService* service, QUuid id, std::shared_ptr<Lane> lane,
                                   AsyncLockGuard guard, quint64 serial)
    : service_(service), id_(id), lane_(std::move(lane)), guard_(std::move(guard)), serial_(serial)
{
}

CaptureService::LaneLock::~LaneLock()
{
    // Unlocked before the test below, which can then tell whether a waiter has taken over the
    // mutex.
    guard_.unlock();
    if (!lane_ || lane_->mutex.isLocked()) {
        return; // moved from, or handed straight to the next waiter
    }
    const auto it = service_->lanes_.find(id_);
    // Removes the idle lane so that the map does not grow with each capture delivered. The pointer
    // comparison protects a different lane that may by now be stored under the same identifier.
    if (it != service_->lanes_.end() && it->second == lane_) {
        service_->lanes_.erase(it);
    }
}

// Must be called while this lock is held, because lane_->last is read by the next holder. The
// serial is this lock's own, which is what lockCapture compares.
void CaptureService::LaneLock::publish(bool persisting, std::optional<Capture> capture, std::exception_ptr error)
{
    lane_->last = Lane::Outcome{serial_, persisting, std::move(capture), std::move(error)};
}

} // namespace tt

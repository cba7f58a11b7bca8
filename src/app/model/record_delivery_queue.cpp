#include "app/model/record_delivery_queue.h"

#include "app/model/model_log.h"

#include <QTimer>

namespace tt {

RecordDeliveryQueue::RecordDeliveryQueue() : state_(std::make_shared<State>()) {}

RecordDeliveryQueue::~RecordDeliveryQueue() = default;

void RecordDeliveryQueue::enqueue(QUuid recordID, Operation operation)
{
    if (state_->jobs.contains(recordID))
        return;
    Job job{++state_->lastToken, DeliveryJobCancellation()};
    state_->jobs.emplace(recordID, job);
    // Started from the event loop, never inside enqueue(): the caller gets
    // control back first, as it would with a newly scheduled task.
    std::weak_ptr<State> weak = state_;
    QTimer::singleShot(0, [weak, recordID, job, operation = std::move(operation)]() mutable {
        run(weak, recordID, job.token, job.cancellation, std::move(operation));
    });
}

QCoro::Task<void> RecordDeliveryQueue::run(std::weak_ptr<State> state, QUuid recordID, quint64 token,
                                           DeliveryJobCancellation cancellation, Operation operation)
{
    if (!cancellation.isCancelled()) {
        try {
            co_await operation(cancellation);
        } catch (...) {
            // A job reports its own outcome; what escapes it ends here.
            logHandledFailure("finish a record's delivery");
        }
    }
    if (auto alive = state.lock()) {
        auto found = alive->jobs.find(recordID);
        if (found != alive->jobs.end() && found->second.token == token)
            alive->jobs.erase(found);
    }
}

void RecordDeliveryQueue::cancelAll()
{
    for (auto& [id, job] : state_->jobs)
        job.cancellation.cancel();
    state_->jobs.clear();
}

bool RecordDeliveryQueue::hasJob(const QUuid& recordID) const { return state_->jobs.contains(recordID); }

std::size_t RecordDeliveryQueue::jobCount() const { return state_->jobs.size(); }

} // namespace tt

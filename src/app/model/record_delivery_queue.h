#pragma once

#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>

namespace tt {

// What a delivery job looks at to learn that it should stop: cancellation is
// cooperative and noticed only where the job checks.
class DeliveryJobCancellation {
public:
    DeliveryJobCancellation() : flag_(std::make_shared<bool>(false)) {}
    bool isCancelled() const { return *flag_; }
    void cancel() const { *flag_ = true; }

private:
    std::shared_ptr<bool> flag_;
};

// At most one background delivery job per synchronised record. A second
// job for a record whose job is still registered is dropped, not queued:
// the running job already delivers the record's current version.
//
// Jobs run on the main thread. A job starts only after enqueue() returned,
// so its entry is always in place before it runs. A job that ends late (one
// cancelled by cancelAll) never removes the entry of a newer job for the
// same record: each entry carries the token of the job that owns it.
class RecordDeliveryQueue final {
public:
    using Operation = std::function<QCoro::Task<void>(DeliveryJobCancellation)>;

    RecordDeliveryQueue();
    RecordDeliveryQueue(const RecordDeliveryQueue&) = delete;
    RecordDeliveryQueue& operator=(const RecordDeliveryQueue&) = delete;
    // Releases the table; running jobs are not cancelled and their ending
    // touches nothing.
    ~RecordDeliveryQueue();

    void enqueue(QUuid recordID, Operation operation);
    void cancelAll();

    bool hasJob(const QUuid& recordID) const;
    std::size_t jobCount() const;

private:
    struct Job {
        quint64 token = 0;
        DeliveryJobCancellation cancellation;
    };
    struct State {
        std::map<QUuid, Job> jobs;
        // Tells a job from a later one of the same record.
        quint64 lastToken = 0;
    };
    static QCoro::Task<void> run(std::weak_ptr<State> state, QUuid recordID, quint64 token,
                                 DeliveryJobCancellation cancellation, Operation operation);

    std::shared_ptr<State> state_;
};

} // namespace tt

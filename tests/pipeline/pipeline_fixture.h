/*
 * Lets a test drive a CaptureService against scripted Notion answers and in-memory storage.
 * PipelineWorld wires the service to parts the test can also reach, so a test prepares the
 * repository or the scripts, calls the service and then looks at what was recorded. PipelineNotion
 * notes a pipeline call first, then waits at the gate set for its requirement, and takes the
 * answer last; a test can thus see a call that is still held, and script its answer before opening
 * the gate. The free functions build the sample values tests start from.
 */
#pragma once

#include "core/models/capture.h"
#include "core/models/capture_draft.h"
#include "core/models/notion_destinations.h"
#include "core/models/orlin_error.h"
#include "core/services/capture_service.h"
#include "core/services/interfaces/notion_servicing.h"
#include "support/fake_clock.h"
#include "support/in_memory_capture_repository.h"
#include "support/in_memory_credential_store.h"
#include "support/run_task.h"
#include "support/scripted_answers.h"

#include <coroutine>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tt::test {

// Holds coroutines at `co_await gate.wait()` until the test opens it; an
// open gate lets everyone through.
class PipelineGate {
public:
    // The work is split in two: await_suspend just stores the handle, and open() resumes it later.
    // The gate is held by plain pointer, so it must outlive the coroutines waiting at it.
    struct Awaiter {
        PipelineGate* gate;
        bool await_ready() const noexcept { return gate->open_; }
        void await_suspend(std::coroutine_handle<> handle) { gate->waiters_.push_back(handle); }
        void await_resume() const noexcept {}
    };

    Awaiter wait() { return Awaiter{this}; }
    // Counts the coroutines suspended now, not those that have passed.
    int waiting() const { return int(waiters_.size()); }

    // Resumes the waiters in the order they arrived and synchronously: each has run to its next
    // suspension or its end before open() returns. With three waiters, waiting() drops from 3 to 0
    // before the first of them continues. Nothing closes the gate again.
    void open()
    {
        // Set before resuming, so a coroutine that comes back to the gate during the loop passes
        // through instead of joining a list that this loop does not walk.
        open_ = true;
        // Resumed code runs inside the loop and may use the gate, so the loop walks a vector of
        // its own.
        auto waiting = std::move(waiters_);
        waiters_.clear();
        for (std::coroutine_handle<> handle : waiting) {
            handle.resume();
        }
    }

private:
    bool open_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

// The Notion service as the capture pipeline uses it: the connection and
// delivery requirements answer from scripts (delivery, when unscripted, with
// pages "page-1", "page-2", …; validation with the set it was given), every
// call is recorded, and a requirement can be held at a gate. The library's
// requirements are not used here and fail.
class PipelineNotion final : public NotionServicing {
public:
    enum class Requirement { provisionDestinations, validateDestinations, deliver };

    // Fields a requirement does not have stay empty: provisioning fills parentPageID, validation
    // fills destinations, delivery fills capture and destination.
    struct Call {
        Requirement requirement;
        QString token;
        QString parentPageID;
        std::optional<DestinationSet> destinations;
        std::optional<DestinationConfiguration> destination;
        std::optional<Capture> capture;
    };

    QCoro::Task<DestinationSet> provisionDestinations(QString parentPageID, QString token) override
    {
        record(Requirement::provisionDestinations, token).parentPageID = parentPageID;
        co_await pass(Requirement::provisionDestinations);
        // There is no fallback here, unlike in the other two: next() is asked even when nothing
        // was scripted.
        co_return provisionResults.next("provisionDestinations");
    }

    QCoro::Task<DestinationSet> validateDestinations(DestinationSet destinations, QString token) override
    {
        record(Requirement::validateDestinations, token).destinations = destinations;
        co_await pass(Requirement::validateDestinations);
        // Asked after the gate, so an answer scripted while the call is held still counts.
        if (!validateResults.hasAnswer()) {
            co_return destinations;
        }
        co_return validateResults.next("validateDestinations");
    }

    QCoro::Task<NotionPageReference> deliver(Capture capture, DestinationConfiguration destination,
                                             QString token) override
    {
        // The reference points into calls_, so it is used up before the co_await: another call
        // recorded during the wait may reallocate the vector.
        Call& call = record(Requirement::deliver, token);
        call.capture = capture;
        call.destination = destination;
        co_await pass(Requirement::deliver);
        if (!deliverResults.hasAnswer()) {
            // The number counts unscripted deliveries alone: with one scripted answer, the first
            // delivery returns that answer and the second returns "page-1".
            co_return NotionPageReference{QStringLiteral("page-%1").arg(++deliveredPages_), std::nullopt};
        }
        co_return deliverResults.next("deliver");
    }

    QCoro::Task<std::vector<NotionListItem>> fetchItems(CaptureType, DestinationConfiguration, QString, bool) override
    {
        // Without co_await or co_return this is a plain function, not a coroutine: the exception
        // leaves the call itself, before there is a task to await. The same holds for the
        // overrides below.
        throw unused();
    }
    QCoro::Task<void> setDone(QString, bool, QString) override { throw unused(); }
    QCoro::Task<void> deletePage(QString, QString) override { throw unused(); }
    QCoro::Task<void> updateTaskPriority(QString, DestinationConfiguration, TaskPriority, QString) override
    {
        throw unused();
    }
    QCoro::Task<void> updateTaskDueDate(QString, DestinationConfiguration, std::optional<QDateTime>, QString) override
    {
        throw unused();
    }
    QCoro::Task<void> updateTaskProgress(QString, DestinationConfiguration, TaskProgress, QString) override
    {
        throw unused();
    }
    QCoro::Task<void> updateLabels(QString, DestinationConfiguration, std::vector<RecordLabel>, QString) override
    {
        throw unused();
    }
    QCoro::Task<void> updateDetails(QString, DestinationConfiguration, RecordDetailsUpdate, QString) override
    {
        throw unused();
    }
    QCoro::Task<void> reconcilePage(QString, DestinationConfiguration, CloudRecord, QString) override
    {
        throw unused();
    }
    QCoro::Task<void> repairGeneratedSchema(DestinationConfiguration, CaptureType, QString) override
    {
        throw unused();
    }

    ScriptedAnswers<DestinationSet> provisionResults;
    ScriptedAnswers<DestinationSet> validateResults;
    ScriptedAnswers<NotionPageReference> deliverResults;

    // Keeps the gate's address, so the gate must live as long as calls may reach it. Holding the
    // same requirement again replaces the gate for later calls; those already waiting stay at the
    // old one.
    void holdAt(Requirement requirement, PipelineGate& gate) { gates_[requirement] = &gate; }

    const std::vector<Call>& calls() const { return calls_; }
    // Returns copies in call order, which stay valid while more calls are recorded; a reference to
    // an element of calls() may not.
    std::vector<Call> calls(Requirement requirement) const
    {
        std::vector<Call> matching;
        for (const Call& call : calls_) {
            if (call.requirement == requirement) {
                matching.push_back(call);
            }
        }
        return matching;
    }
    int count(Requirement requirement) const { return int(calls(requirement).size()); }

private:
    static std::logic_error unused() { return std::logic_error("not a requirement of the capture pipeline"); }

    // The returned reference holds until the next record(), so callers fill in their extra fields
    // at once.
    Call& record(Requirement requirement, QString token)
    {
        calls_.push_back(Call{requirement, std::move(token), {}, {}, {}, {}});
        return calls_.back();
    }

    QCoro::Task<void> pass(Requirement requirement)
    {
        const auto found = gates_.find(requirement);
        if (found != gates_.end()) {
            co_await found->second->wait();
        }
    }

    std::vector<Call> calls_;
    std::map<Requirement, PipelineGate*> gates_;
    int deliveredPages_ = 0;
};

using Requirement = PipelineNotion::Requirement;

// Queues `error` as the next answer of `answers` (the errors tests use here:
// OrlinError and std::runtime_error).
template <typename T>
void pushFailure(ScriptedAnswers<T>& answers, const std::exception_ptr& error)
{
    // Rethrowing recovers the concrete type from the exception_ptr, so that pushError gets the
    // typed error. Another type matches neither handler and leaves this function, so it cannot go
    // unnoticed as an answer that was not queued. The pointer must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const OrlinError& e) {
        answers.pushError(e);
    } catch (const std::runtime_error& e) {
        answers.pushError(e);
    }
}

// A trailing Z makes the result UTC. Text that does not parse yields an invalid QDateTime rather
// than an error.
inline QDateTime at(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

inline DestinationConfiguration destinationNamed(const QString& name, const QString& databaseID)
{
    DestinationConfiguration destination;
    destination.databaseID = databaseID;
    // Derived, so one argument fixes both identifiers: "tasks-db" gives "tasks-db-source".
    destination.dataSourceID = databaseID + QStringLiteral("-source");
    destination.dataSourceName = name;
    destination.propertyMap.name = {QStringLiteral("title"), QStringLiteral("Name")};
    destination.propertyMap.source = {QStringLiteral("src"), QStringLiteral("Source")};
    destination.validatedAt = at("2026-02-01T08:00:00Z");
    destination.apiVersion = QString::fromLatin1(kNotionAPIVersion);
    return destination;
}

// The two destinations differ in name and database, which lets a test tell from a recorded
// delivery where a capture was sent.
inline DestinationSet sampleDestinations(const QString& parent = QStringLiteral("11111111-2222-3333-4444-555555555555"))
{
    DestinationSet set;
    set.parentPageID = parent;
    set.tasks = destinationNamed(QStringLiteral("TackTrove Tasks"), QStringLiteral("tasks-db"));
    set.bookmarks = destinationNamed(QStringLiteral("TackTrove Bookmarks"), QStringLiteral("bookmarks-db"));
    set.provisionedAt = at("2026-02-01T08:00:00Z");
    set.apiVersion = QString::fromLatin1(kNotionAPIVersion);
    return set;
}

inline CaptureDraft sampleDraft(QString title = QStringLiteral("Reply to Ana"), CaptureType type = CaptureType::task)
{
    return CaptureDraft{std::move(title), QStringLiteral("Body text"), type, SourceContext::unknown(), std::nullopt,
                        std::nullopt, {}, {}};
}

// A stored-looking capture; `n` picks its identifier, `createdAt` its place.
inline Capture sampleCapture(quint64 n, QDateTime createdAt = FakeClock::defaultStart(),
                             DeliveryState delivery = DeliveryState::pending, CaptureType type = CaptureType::task)
{
    Capture capture = Capture::make(Capture{});
    // The offset keeps sample captures away from the low positions of the sequence: n = 3 takes
    // nth(1003).
    capture.id = SequentialUUIDs::nth(1000 + n);
    capture.title = QStringLiteral("Capture %1").arg(n);
    capture.type = type;
    capture.source = SourceContext::unknown();
    capture.labels = std::vector<RecordLabel>{};
    capture.createdAt = createdAt;
    capture.updatedAt = createdAt;
    capture.delivery = delivery;
    return capture;
}

inline NotionPageReference pageReference(const QString& id, std::optional<QString> url = std::nullopt)
{
    NotionPageReference page;
    page.id = id;
    if (url) {
        page.url = Url::parse(*url);
    }
    return page;
}

// Everything a capture service needs, connected to Notion with a token.
struct PipelineWorld {
    std::shared_ptr<InMemoryCaptureRepository> repository = std::make_shared<InMemoryCaptureRepository>();
    std::shared_ptr<InMemoryCredentialStore> credentials =
        std::make_shared<InMemoryCredentialStore>(QStringLiteral("secret_token"));
    std::shared_ptr<PipelineNotion> notion = std::make_shared<PipelineNotion>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<SequentialUUIDs> uuids = std::make_shared<SequentialUUIDs>();
    // Declared last because members are initialised in declaration order and this one reads the
    // five above. They are shared with the service, so an answer scripted on notion reaches it.
    std::shared_ptr<CaptureService> service =
        std::make_shared<CaptureService>(repository, credentials, notion, clock, uuids);

    // Runs after the members are built, so the CaptureService constructor has not yet seen these
    // destinations.
    PipelineWorld() { repository->document.destinations = sampleDestinations(); }

    // Goes to the repository directly, past the service, so storing a capture does not itself ask
    // for a delivery.
    void store(const Capture& capture) { runTask(repository->upsert(capture)); }
};

} // namespace tt::test

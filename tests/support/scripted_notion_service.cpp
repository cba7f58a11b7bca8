/*
 * Plays the Notion service for tests by taking each operation through the same three stages.
 * record() stores the call with its arguments, pass() waits if the test holds that requirement at
 * a gate, and only then is the script asked for an answer. Because recording comes first, a test
 * can already see a call that is still held or that goes on to fail. QCoro tasks start at once, so
 * this happens before the caller awaits the task.
 */
#include "support/scripted_notion_service.h"

#include <algorithm>

namespace tt::test {

using R = ScriptedNotionService::Requirement;

// The returned reference points into calls_ and holds only until the next push_back, which may
// move the vector's storage. Callers therefore fill in their arguments before they co_await, since
// another call can be recorded while they are suspended.
ScriptedNotionService::Call& ScriptedNotionService::record(Requirement requirement, QString token)
{
    Call call{};
    call.requirement = requirement;
    call.token = std::move(token);
    calls_.push_back(std::move(call));
    return calls_.back();
}

// Without a gate this finishes without suspending. The gate is looked up once, on entry: release()
// only removes the map entry, so it lets later calls through but does not wake one already
// waiting. The map holds plain pointers, so a gate must outlive its entry and its waiters.
QCoro::Task<void> ScriptedNotionService::pass(Requirement requirement)
{
    const auto gate = gates_.find(requirement);
    if (gate != gates_.end()) {
        co_await gate->second->wait();
    }
}

// Returns copies, which stay valid when later calls make calls_ grow.
std::vector<ScriptedNotionService::Call> ScriptedNotionService::calls(Requirement requirement) const
{
    std::vector<Call> result;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(result),
                 [requirement](const Call& call) { return call.requirement == requirement; });
    return result;
}

int ScriptedNotionService::count(Requirement requirement) const
{
    return int(std::count_if(calls_.begin(), calls_.end(),
                             [requirement](const Call& call) { return call.requirement == requirement; }));
}

QCoro::Task<DestinationSet> ScriptedNotionService::provisionDestinations(QString parentPageID, QString token)
{
    record(R::provisionDestinations, std::move(token)).parentPageID = parentPageID;
    co_await pass(R::provisionDestinations);
    // Unlike the other operations that return a value, this one does not check hasAnswer() first,
    // so a test must script an answer before the call gets past its gate.
    co_return provisionResults.next("provisionDestinations");
}

QCoro::Task<DestinationSet> ScriptedNotionService::validateDestinations(DestinationSet destinations, QString token)
{
    // Copied rather than moved, because the same set is the answer when nothing is scripted.
    record(R::validateDestinations, std::move(token)).destinations = destinations;
    co_await pass(R::validateDestinations);
    // Asked after the gate, so an answer scripted while the call was held is still used.
    if (!validateResults.hasAnswer()) {
        co_return destinations;
    }
    co_return validateResults.next("validateDestinations");
}

QCoro::Task<NotionPageReference> ScriptedNotionService::deliver(Capture capture, DestinationConfiguration destination,
                                                                QString token)
{
    Call& call = record(R::deliver, std::move(token));
    call.capture = std::move(capture);
    call.destination = std::move(destination);
    co_await pass(R::deliver);
    if (!deliverResults.hasAnswer()) {
        // The counter moves only for made-up pages. If the first of three deliveries takes a
        // scripted answer, the other two get page-1 and page-2; held deliveries are numbered in
        // the order they resume.
        co_return NotionPageReference{QStringLiteral("page-%1").arg(++deliveredPages_), std::nullopt};
    }
    co_return deliverResults.next("deliver");
}

QCoro::Task<std::vector<NotionListItem>> ScriptedNotionService::fetchItems(CaptureType type,
                                                                           DestinationConfiguration destination,
                                                                           QString token, bool includeDone)
{
    Call& call = record(R::fetchItems, std::move(token));
    call.type = type;
    call.destination = std::move(destination);
    // Only recorded: the flag does not filter the scripted items.
    call.includeDone = includeDone;
    co_await pass(R::fetchItems);
    if (!fetchResults.hasAnswer()) {
        co_return std::vector<NotionListItem>{};
    }
    co_return fetchResults.next("fetchItems");
}

QCoro::Task<void> ScriptedNotionService::setDone(QString pageID, bool isDone, QString token)
{
    Call& call = record(R::setDone, std::move(token));
    call.pageID = std::move(pageID);
    call.isDone = isDone;
    co_await pass(R::setDone);
    // An exception from the script is kept in the task and rethrown to whoever awaits it; the
    // operations below end the same way.
    setDoneResults.next();
    co_return;
}

QCoro::Task<void> ScriptedNotionService::deletePage(QString pageID, QString token)
{
    record(R::deletePage, std::move(token)).pageID = std::move(pageID);
    co_await pass(R::deletePage);
    deletePageResults.next();
    co_return;
}

QCoro::Task<void> ScriptedNotionService::updateTaskPriority(QString pageID, DestinationConfiguration destination,
                                                            TaskPriority priority, QString token)
{
    Call& call = record(R::updateTaskPriority, std::move(token));
    call.pageID = std::move(pageID);
    call.destination = std::move(destination);
    call.priority = priority;
    co_await pass(R::updateTaskPriority);
    updateTaskPriorityResults.next();
    co_return;
}

QCoro::Task<void> ScriptedNotionService::updateTaskDueDate(QString pageID, DestinationConfiguration destination,
                                                           std::optional<QDateTime> dueDate, QString token)
{
    Call& call = record(R::updateTaskDueDate, std::move(token));
    call.pageID = std::move(pageID);
    call.destination = std::move(destination);
    // An empty date is recorded as nullopt, just as in calls that carry no due date, so check the
    // requirement before reading it.
    call.dueDate = std::move(dueDate);
    co_await pass(R::updateTaskDueDate);
    updateTaskDueDateResults.next();
    co_return;
}

QCoro::Task<void> ScriptedNotionService::updateTaskProgress(QString pageID, DestinationConfiguration destination,
                                                            TaskProgress progress, QString token)
{
    Call& call = record(R::updateTaskProgress, std::move(token));
    call.pageID = std::move(pageID);
    call.destination = std::move(destination);
    call.progress = progress;
    co_await pass(R::updateTaskProgress);
    updateTaskProgressResults.next();
    co_return;
}

QCoro::Task<void> ScriptedNotionService::updateLabels(QString pageID, DestinationConfiguration destination,
                                                      std::vector<RecordLabel> labels, QString token)
{
    Call& call = record(R::updateLabels, std::move(token));
    call.pageID = std::move(pageID);
    call.destination = std::move(destination);
    call.labels = std::move(labels);
    co_await pass(R::updateLabels);
    updateLabelsResults.next();
    co_return;
}

QCoro::Task<void> ScriptedNotionService::updateDetails(QString pageID, DestinationConfiguration destination,
                                                       RecordDetailsUpdate details, QString token)
{
    Call& call = record(R::updateDetails, std::move(token));
    call.pageID = std::move(pageID);
    call.destination = std::move(destination);
    call.details = std::move(details);
    co_await pass(R::updateDetails);
    updateDetailsResults.next();
    co_return;
}

QCoro::Task<void> ScriptedNotionService::reconcilePage(QString pageID, DestinationConfiguration destination,
                                                       CloudRecord record_, QString token)
{
    // The parameter is called record_ because the name record would hide the member function
    // called here.
    Call& call = record(R::reconcilePage, std::move(token));
    call.pageID = std::move(pageID);
    call.destination = std::move(destination);
    call.record = std::move(record_);
    co_await pass(R::reconcilePage);
    reconcilePageResults.next();
    co_return;
}

QCoro::Task<void> ScriptedNotionService::repairGeneratedSchema(DestinationConfiguration destination, CaptureType type,
                                                               QString token)
{
    Call& call = record(R::repairGeneratedSchema, std::move(token));
    call.destination = std::move(destination);
    call.type = type;
    co_await pass(R::repairGeneratedSchema);
    repairGeneratedSchemaResults.next();
    co_return;
}

} // namespace tt::test

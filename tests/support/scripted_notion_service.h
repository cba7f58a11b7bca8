#pragma once

#include "core/services/interfaces/notion_servicing.h"
#include "support/gate.h"
#include "support/scripted_answers.h"

#include <map>

#include <vector>

namespace tt::test {

// A Notion service that records every call and answers from per-requirement
// scripts. Without a script: deliver answers pages "page-1", "page-2", …
// without an address, fetchItems an empty list, validateDestinations the set
// it was given, the operations without a value succeed, and
// provisionDestinations throws std::logic_error. A requirement held at a
// gate records its call, then waits there before taking its answer.
class ScriptedNotionService final : public NotionServicing {
public:
    enum class Requirement {
        provisionDestinations,
        validateDestinations,
        deliver,
        fetchItems,
        setDone,
        deletePage,
        updateTaskPriority,
        updateTaskDueDate,
        updateTaskProgress,
        updateLabels,
        updateDetails,
        reconcilePage,
        repairGeneratedSchema,
    };

    // One recorded call. Only the arguments of its requirement are filled.
    struct Call {
        Requirement requirement;
        QString token;
        QString pageID;
        QString parentPageID;
        std::optional<DestinationSet> destinations;
        std::optional<DestinationConfiguration> destination;
        std::optional<Capture> capture;
        std::optional<CaptureType> type;
        bool includeDone = false;
        bool isDone = false;
        std::optional<TaskPriority> priority;
        std::optional<QDateTime> dueDate;
        std::optional<TaskProgress> progress;
        std::vector<RecordLabel> labels;
        std::optional<RecordDetailsUpdate> details;
        std::optional<CloudRecord> record;
    };

    QCoro::Task<DestinationSet> provisionDestinations(QString parentPageID, QString token) override;
    QCoro::Task<DestinationSet> validateDestinations(DestinationSet destinations, QString token) override;
    QCoro::Task<NotionPageReference> deliver(Capture capture, DestinationConfiguration destination,
                                             QString token) override;
    QCoro::Task<std::vector<NotionListItem>> fetchItems(CaptureType type, DestinationConfiguration destination,
                                                        QString token, bool includeDone) override;
    QCoro::Task<void> setDone(QString pageID, bool isDone, QString token) override;
    QCoro::Task<void> deletePage(QString pageID, QString token) override;
    QCoro::Task<void> updateTaskPriority(QString pageID, DestinationConfiguration destination, TaskPriority priority,
                                         QString token) override;
    QCoro::Task<void> updateTaskDueDate(QString pageID, DestinationConfiguration destination,
                                        std::optional<QDateTime> dueDate, QString token) override;
    QCoro::Task<void> updateTaskProgress(QString pageID, DestinationConfiguration destination, TaskProgress progress,
                                         QString token) override;
    QCoro::Task<void> updateLabels(QString pageID, DestinationConfiguration destination,
                                   std::vector<RecordLabel> labels, QString token) override;
    QCoro::Task<void> updateDetails(QString pageID, DestinationConfiguration destination, RecordDetailsUpdate details,
                                    QString token) override;
    QCoro::Task<void> reconcilePage(QString pageID, DestinationConfiguration destination, CloudRecord record,
                                    QString token) override;
    QCoro::Task<void> repairGeneratedSchema(DestinationConfiguration destination, CaptureType type,
                                            QString token) override;

    // The answers, one script per requirement.
    ScriptedAnswers<DestinationSet> provisionResults;
    ScriptedAnswers<DestinationSet> validateResults;
    ScriptedAnswers<NotionPageReference> deliverResults;
    ScriptedAnswers<std::vector<NotionListItem>> fetchResults;
    ScriptedAnswers<void> setDoneResults;
    ScriptedAnswers<void> deletePageResults;
    ScriptedAnswers<void> updateTaskPriorityResults;
    ScriptedAnswers<void> updateTaskDueDateResults;
    ScriptedAnswers<void> updateTaskProgressResults;
    ScriptedAnswers<void> updateLabelsResults;
    ScriptedAnswers<void> updateDetailsResults;
    ScriptedAnswers<void> reconcilePageResults;
    ScriptedAnswers<void> repairGeneratedSchemaResults;

    void holdAt(Requirement requirement, Gate& gate) { gates_[requirement] = &gate; }
    void release(Requirement requirement) { gates_.erase(requirement); }

    // Every call in the order made, failed ones included.
    const std::vector<Call>& calls() const { return calls_; }
    // The calls of one requirement, in order.
    std::vector<Call> calls(Requirement requirement) const;
    int count(Requirement requirement) const;

private:
    Call& record(Requirement requirement, QString token);
    // Suspends at the requirement's gate, if it has one.
    QCoro::Task<void> pass(Requirement requirement);

    std::vector<Call> calls_;
    std::map<Requirement, Gate*> gates_;
    int deliveredPages_ = 0;
};

} // namespace tt::test

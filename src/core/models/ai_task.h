#pragma once

#include "core/models/capture.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <vector>

namespace tt {

// One task handed to an AI provider: the task's library row, the user's
// instruction, the folder to work in and the task's attachment files. Every
// field is stored as given. Not encoded.
struct AITaskRequest {
    QUuid recordID;
    std::optional<Url> url;
    CaptureType type = CaptureType::task;
    QString title;
    QString notes;
    std::optional<QString> source;
    std::optional<QDateTime> dueDate;
    std::optional<TaskPriority> priority;
    TaskProgress progress = TaskProgress::notStarted;
    std::vector<RecordLabel> labels;
    bool isDone = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    QString instruction; // may be empty
    std::optional<QString> workspacePath;
    QStringList attachmentPaths;

    bool operator==(const AITaskRequest&) const = default;
};

// What an adapter reports about its provider.
class AIProviderAvailability {
public:
    enum class Case { setupRequired, unavailable, available };

    static AIProviderAvailability setupRequired(QString whatToSetUp) { return {Case::setupRequired, std::move(whatToSetUp)}; }
    static AIProviderAvailability unavailable(QString reason) { return {Case::unavailable, std::move(reason)}; }
    static AIProviderAvailability available() { return {Case::available, {}}; }

    Case kind() const { return case_; }
    // The text of setupRequired or unavailable; empty for available.
    const QString& message() const { return message_; }

    bool operator==(const AIProviderAvailability&) const = default;

private:
    AIProviderAvailability(Case c, QString message) : case_(c), message_(std::move(message)) {}

    Case case_;
    QString message_;
};

// The outcome of handing a task over.
class AITaskResult {
public:
    enum class Case { started, setupRequired, failed, cancelled };

    static AITaskResult started(QString handOverID) { return {Case::started, std::move(handOverID)}; }
    static AITaskResult setupRequired(QString whatToSetUp) { return {Case::setupRequired, std::move(whatToSetUp)}; }
    static AITaskResult failed(QString message) { return {Case::failed, std::move(message)}; }
    static AITaskResult cancelled() { return {Case::cancelled, {}}; }

    Case kind() const { return case_; }
    // The text of started, setupRequired or failed; empty for cancelled.
    const QString& text() const { return text_; }

    bool operator==(const AITaskResult&) const = default;

private:
    AITaskResult(Case c, QString text) : case_(c), text_(std::move(text)) {}

    Case case_;
    QString text_;
};

} // namespace tt

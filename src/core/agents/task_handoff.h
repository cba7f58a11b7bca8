#pragma once

#include "core/models/capture.h"
#include "core/base/enum_traits.h"
#include "core/models/library_items.h"

#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>

namespace tt {

// The outcome an agent declares by ending its final message with a hidden
// status marker. Declaration order is also the order in which markers are
// tested.
enum class AgentTaskOutcome { completed, waiting, failed };
template <>
struct EnumTraits<AgentTaskOutcome> {
    static constexpr std::array<EnumCase<AgentTaskOutcome>, 3> cases{{
        {AgentTaskOutcome::completed, "COMPLETED"},
        {AgentTaskOutcome::waiting, "WAITING"},
        {AgentTaskOutcome::failed, "FAILED"},
    }};
};

// "<!-- TACKTROVE_TASK_STATUS: " + raw value + " -->".
QString marker(AgentTaskOutcome outcome);
// completed, waiting or failed.
TaskProgress progress(AgentTaskOutcome outcome);
// The outcome whose marker ends `text` once white space and line breaks are
// trimmed from both ends; a marker anywhere else, in other letter case or
// with other spacing declares nothing.
std::optional<AgentTaskOutcome> declaredTaskOutcome(const QString& text);

// What the Codex coordinator does when a turn ends.
class CodexTaskTurnAction {
public:
    enum class Case { finish, continueAutomatically };

    static CodexTaskTurnAction finish(TaskProgress progress) { return {Case::finish, progress}; }
    static CodexTaskTurnAction continueAutomatically() { return {Case::continueAutomatically, TaskProgress::notStarted}; }

    Case kind() const { return case_; }
    // Meaningful for finish only.
    TaskProgress progress() const { return progress_; }

    friend bool operator==(const CodexTaskTurnAction& a, const CodexTaskTurnAction& b)
    {
        return a.case_ == b.case_ && (a.case_ != Case::finish || a.progress_ == b.progress_);
    }

private:
    CodexTaskTurnAction(Case c, TaskProgress progress) : case_(c), progress_(progress) {}

    Case case_;
    TaskProgress progress_;
};

// The texts every hand-off sends to an agent. Pure functions; the agents and
// our own conversation scanners rely on them byte for byte.
class AgentTaskHandoff {
public:
    AgentTaskHandoff() = delete;

    // taskID, " — ", the trimmed title ("Untitled Task" when empty). Always
    // one line: line breaks inside the title become spaces, so a title cannot
    // forge a details header or record-ID line ahead of the real one.
    static QString conversationTitle(const NotionListItem& item);
    // Fifteen lines joined by line feeds, no final line feed. In every text
    // that comes from the user (title, source, notes, instruction, attachment
    // paths) "TACKTROVE_TASK_STATUS" is written "TACKTROVE-TASK-STATUS", so
    // that only the rules of the prompt show a working status marker.
    // The due date is the calendar day the user picked, read in `zone` (the
    // user's own): a day stored as local midnight east of Greenwich is the
    // day before in UTC.
    static QString taskDetails(const NotionListItem& item, const QString& agent,
                               const QTimeZone& zone = QTimeZone::systemTimeZone());
    // Title, details, optional instruction, optional attachments, lifecycle rules.
    static QString prompt(const NotionListItem& item, const QString& instruction, const QString& agent,
                          const QStringList& attachmentPaths, const QTimeZone& zone = QTimeZone::systemTimeZone());
    // The text of a follow-up turn after a turn ended without an outcome.
    static QString continuationPrompt();
    // `status` is the app server's turn status text.
    static CodexTaskTurnAction actionAfterTurn(const QString& status, std::optional<AgentTaskOutcome> declaredOutcome);
};

} // namespace tt

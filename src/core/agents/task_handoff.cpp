/*
 * Builds the texts an agent receives for a task and reads back the outcome it declares. prompt()
 * joins title, record details, optional parts and lifecycle rules; declaredTaskOutcome() looks for
 * one of the markers those rules show, and actionAfterTurn() combines it with the turn's status to
 * either finish or ask for another turn, whose text is continuationPrompt(). marker() spells the
 * marker for both directions, so the two cannot drift apart. Titles, notes and similar free text
 * pass through quoted() first. Nothing here keeps state between calls.
 */
#include "core/agents/task_handoff.h"

#include "core/text/dates.h"
#include "core/text/text.h"

namespace tt {

namespace {

const QString kUntitled = QStringLiteral("Untitled Task");
const QString kNone = QStringLiteral("None");
const QString kUnknown = QStringLiteral("Unknown");

// Line breaks of any kind, including the ones Unicode adds beyond CR and LF.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Replaces each run of line breaks with one space, so "a\r\nb" becomes "a b" rather than gaining
// two spaces. Spaces already in the text are kept as they are, and a break at either end leaves a
// space for the caller to trim.
QString oneLine(const QString& text)
{
    QString result;
    result.reserve(text.size());
    bool inBreak = false;
    for (QChar c : text) {
        if (isLineBreak(c)) {
            if (!inBreak) {
                result.append(u' ');
            }
            inBreak = true;
            continue;
        }
        inBreak = false;
        result.append(c);
    }
    return result;
}

// User texts go into the prompt with the marker's keyword broken up, so that
// a title, note or path carrying a status marker (pasted from an earlier
// agent reply, say) cannot hand the agent a ready-made outcome to echo back.
QString quoted(const QString& userText)
{
    static const QString keyword = QStringLiteral("TACKTROVE_TASK_STATUS");
    if (!userText.contains(keyword)) {
        return userText;
    }
    // The replacement differs from the keyword only in its hyphens, so the text stays readable
    // while marker() can no longer match it. The match is case-sensitive, as is the test in
    // declaredTaskOutcome(), so other letter cases need no change.
    QString result = userText;
    return result.replace(keyword, QStringLiteral("TACKTROVE-TASK-STATUS"));
}

// Only an empty value becomes "None"; one made of spaces is passed on as written.
QString orNone(const QString& value)
{
    return value.isEmpty() ? kNone : quoted(value);
}

} // namespace

// Both the prompts and declaredTaskOutcome() use this exact spelling. The keyword must also stay
// the same as the one in quoted(), or user text could carry a working marker again.
QString marker(AgentTaskOutcome outcome)
{
    return QStringLiteral("<!-- TACKTROVE_TASK_STATUS: ") + rawValue(outcome) + QStringLiteral(" -->");
}

TaskProgress progress(AgentTaskOutcome outcome)
{
    switch (outcome) {
    case AgentTaskOutcome::completed: return TaskProgress::completed;
    case AgentTaskOutcome::waiting: return TaskProgress::waiting;
    case AgentTaskOutcome::failed: return TaskProgress::failed;
    }
    // Each enumerator returns above; a value outside them counts as a failure rather than as
    // finished work.
    return TaskProgress::failed;
}

std::optional<AgentTaskOutcome> declaredTaskOutcome(const QString& text)
{
    const QString trimmed = text::trimmed(text);
    // A text can end with at most one of the markers, since they differ in the word before the
    // closing "-->". When a reply holds several, the last one decides: COMPLETED followed by
    // WAITING at the very end gives waiting.
    for (AgentTaskOutcome outcome : allCases<AgentTaskOutcome>()) {
        if (trimmed.endsWith(marker(outcome))) {
            return outcome;
        }
    }
    return std::nullopt;
}

QString AgentTaskHandoff::conversationTitle(const NotionListItem& item)
{
    // Trimming comes after oneLine() because leading or trailing line breaks have become spaces by
    // then. A title of nothing but line breaks therefore ends up empty and takes the "Untitled
    // Task" text below.
    QString title = text::trimmed(oneLine(quoted(item.title)));
    if (title.isEmpty()) {
        title = kUntitled;
    }
    return item.taskID() + QStringLiteral(" \u2014 ") + title;
}

QString AgentTaskHandoff::taskDetails(const NotionListItem& item, const QString& agent, const QTimeZone& zone)
{
    QStringList labels;
    for (RecordLabel label : item.labels) {
        labels.append(rawValue(label));
    }
    // Optional values are tested before use and fall back to "None", or to "Unknown" for the two
    // timestamps, so the number and order of the entries stay fixed. The due date is converted
    // before its day is taken: midnight on 5 March at UTC+2 is stored as 22:00 on 4 March in UTC,
    // and still reads as 5 March here.
    const QStringList lines{
        QStringLiteral("TackTrove task details:"),
        QStringLiteral("- TackTrove record ID: ") + item.id,
        QStringLiteral("- Type: ") + displayName(item.type),
        QStringLiteral("- Name: ") + (item.title.isEmpty() ? kUntitled : quoted(item.title)),
        QStringLiteral("- Notion task: ") + (item.url ? item.url->text() : kNone),
        QStringLiteral("- Source: ") + orNone(item.source),
        QStringLiteral("- Agent: ") + agent,
        QStringLiteral("- Status: ") + displayName(taskStatus(item.progress)),
        QStringLiteral("- Priority: ") + (item.priority ? displayName(*item.priority) : kNone),
        QStringLiteral("- Due date: ") + (item.dueDate ? item.dueDate->toTimeZone(zone).date().toString(Qt::ISODate) : kNone),
        QStringLiteral("- Notes: ") + orNone(item.notes),
        QStringLiteral("- Labels: ") + (labels.isEmpty() ? kNone : labels.join(QStringLiteral(", "))),
        QStringLiteral("- Done: ") + (item.isDone ? QStringLiteral("Yes") : QStringLiteral("No")),
        QStringLiteral("- Created at: ") + (item.createdAt ? dates::formatWholeSecond(*item.createdAt) : kUnknown),
        QStringLiteral("- Updated at: ") + (item.updatedAt ? dates::formatWholeSecond(*item.updatedAt) : kUnknown),
    };
    return lines.join(u'\n');
}

QString AgentTaskHandoff::prompt(const NotionListItem& item, const QString& instruction, const QString& agent,
                                 const QStringList& attachmentPaths, const QTimeZone& zone)
{
    // These two sections are always present and come first. The sections are joined by a single
    // line feed at the end, so no blank line separates them.
    QStringList sections{conversationTitle(item), taskDetails(item, agent, zone)};
    const QString trimmedInstruction = text::trimmed(instruction);
    // An instruction of white space only is left out together with its label.
    if (!trimmedInstruction.isEmpty()) {
        sections.append(QStringLiteral("Additional instruction: ") + quoted(trimmedInstruction));
    }
    if (!attachmentPaths.isEmpty()) {
        QStringList lines;
        for (const QString& path : attachmentPaths) {
            lines.append(QStringLiteral("- ") + quoted(path));
        }
        sections.append(QStringLiteral("Attached files:\n") + lines.join(u'\n'));
    }
    // The empty entry makes a blank line before the lifecycle heading. The three marker lines show
    // the agent the very strings that declaredTaskOutcome() compares with, so rewording the text
    // around them is harmless, but the markers themselves must come from marker().
    const QStringList rules{
        QStringLiteral("Treat the TackTrove task details above as the complete, authoritative task description. Work "
                       "autonomously until the task is genuinely complete. Continue through investigation, "
                       "implementation, and verification as applicable. Make reasonable assumptions when they keep "
                       "the work within scope."),
        QString(),
        QStringLiteral("Task lifecycle rules for TackTrove:"),
        QStringLiteral("- Completing a response or agent turn does not by itself complete the task."),
        QStringLiteral("- Do not stop after a plan, status update, partial result, or because more work remains. "
                       "Continue working in this turn while you can make meaningful progress."),
        QStringLiteral("- Ask for clarification only when missing user input, approval, or an external state change "
                       "genuinely prevents safe progress."),
        QStringLiteral("- Do not change the TackTrove Done status unless the user explicitly asks you to mark the task "
                       "done."),
        QStringLiteral("- End every final response with exactly one hidden status marker:"),
        QStringLiteral("  ") + marker(AgentTaskOutcome::completed) +
            QStringLiteral(" only when all requested work is genuinely finished."),
        QStringLiteral("  ") + marker(AgentTaskOutcome::waiting) +
            QStringLiteral(" only when you are blocked on user input, approval, or an external state change and "
                           "cannot make meaningful progress without it."),
        QStringLiteral("  ") + marker(AgentTaskOutcome::failed) +
            QStringLiteral(" only when the task cannot be completed because of an unrecoverable failure."),
    };
    sections.append(rules.join(u'\n'));
    return sections.join(u'\n');
}

// Repeats the three markers but none of the record's details, so it only makes sense in a
// conversation that already holds the first prompt.
QString AgentTaskHandoff::continuationPrompt()
{
    return QStringLiteral("Continue working on the TackTrove task now. A Codex turn ended without a task outcome, but "
                          "the task itself is still active. Carry out the next meaningful in-scope steps "
                          "autonomously; do not stop after another plan, status update, or partial result.\n\n"
                          "End with exactly one hidden status marker: ") +
           marker(AgentTaskOutcome::completed) + QStringLiteral(" when the task is genuinely complete, ") +
           marker(AgentTaskOutcome::waiting) +
           QStringLiteral(" only when user input, approval, or an external state change blocks further progress, or ") +
           marker(AgentTaskOutcome::failed) + QStringLiteral(" only after an unrecoverable failure.");
}

CodexTaskTurnAction AgentTaskHandoff::actionAfterTurn(const QString& status,
                                                     std::optional<AgentTaskOutcome> declaredOutcome)
{
    // The status outranks the marker: a turn that ended with any status other than "completed"
    // fails the task, even if the agent's message declared COMPLETED.
    if (status != QLatin1String("completed")) {
        return CodexTaskTurnAction::finish(TaskProgress::failed);
    }
    // A turn can end normally without a marker, which means the task is still open. No count is
    // kept here, so the limit on such follow-up turns is up to the caller.
    if (!declaredOutcome) {
        return CodexTaskTurnAction::continueAutomatically();
    }
    return CodexTaskTurnAction::finish(progress(*declaredOutcome));
}

} // namespace tt

/*
 * Drives the scanner in polling loops to submit a prompt and learn the link of its conversation,
 * and to tell whether the application exposes its page content. The shared attempt carries the
 * pressed state across polls, so after a press the loop only watches for the record to appear.
 * Without accessibility permission nothing is activated or scanned.
 */
#include "core/agents/claude_cowork_submitter.h"

#include "core/agents/claude_desktop_links.h"
#include "core/agents/claude_workspace.h"

namespace tt {

ClaudeCoworkSubmitter::ClaudeCoworkSubmitter(std::shared_ptr<ClaudeWorkspace> workspace,
                                             std::shared_ptr<ClaudeAccessibility> accessibility,
                                             std::shared_ptr<MonotonicClock> clock,
                                             std::shared_ptr<ClaudeCoworkScanner> scanner)
    : workspace_(std::move(workspace))
    , accessibility_(std::move(accessibility))
    , clock_(std::move(clock))
    , scanner_(std::move(scanner))
{
}

std::optional<qint64> ClaudeCoworkSubmitter::claudeProcessIdentifier()
{
    if (!accessibility_->isTrusted())
        return std::nullopt;
    return workspace_->runningProcess(QLatin1String(ClaudeCoworkHandoff::bundleIdentifier));
}

QCoro::Task<std::optional<Url>> ClaudeCoworkSubmitter::submit(QString prompt, QString recordID,
                                                              std::shared_ptr<ClaudeCoworkAttempt> attempt, int pollCount,
                                                              ClaudeCancelToken cancel)
{
    if (!accessibility_->isTrusted())
        co_return std::nullopt;
    std::optional<qint64> broughtForward;
    for (int poll = 0; poll < pollCount; ++poll) {
        if (isCancelled(cancel))
            co_return std::nullopt;
        // Looked up anew in each poll, so the loop survives an application that starts late or
        // restarts; a new process is brought forward again.
        if (const auto pid = claudeProcessIdentifier()) {
            // Without a prompt a pass cannot press, it only searches for the record.
            const std::optional<QString> passPrompt = attempt->pressed ? std::nullopt : std::optional<QString>(prompt);
            // The window that is read is the focused one: bring Claude forward
            // (once per process) while its send button is still to be pressed.
            if (passPrompt && broughtForward != *pid) {
                workspace_->activate(*pid);
                broughtForward = *pid;
            }
            // (No braced list here: GCC 12 cannot keep its array in a coroutine frame.)
            QStringList ids;
            ids.append(recordID);
            const ClaudeCoworkScanResult result = co_await scanner_->scan(*pid, ids, passPrompt, cancel);
            const auto found = result.conversations.constFind(recordID);
            if (found != result.conversations.constEnd())
                co_return std::optional<Url>(*found);
            if (result.didPress) {
                // Set before the callback runs, so a callback that looks at the attempt already
                // sees it pressed. The conversation itself is left to a later poll.
                attempt->pressed = true;
                attempt->notifyPressed();
            }
        }
        // Also reached when no process was found, so waiting for the application uses up polls.
        co_await clock_->sleep(std::chrono::milliseconds(pauseMs));
    }
    co_return std::nullopt;
}

QCoro::Task<QHash<QString, Url>> ClaudeCoworkSubmitter::currentConversationURLs(QStringList recordIDs)
{
    if (recordIDs.isEmpty())
        co_return QHash<QString, Url>();
    const auto pid = claudeProcessIdentifier();
    if (!pid)
        co_return QHash<QString, Url>();
    // No prompt is passed, so this lookup never presses anything, and it does not bring the window
    // forward.
    const ClaudeCoworkScanResult result = co_await scanner_->scan(*pid, recordIDs, std::nullopt);
    co_return QHash<QString, Url>(result.conversations);
}

// The answer has three values: true once content is seen, false when a window was read but showed
// none, and nothing when no window could be read or permission is missing.
QCoro::Task<std::optional<bool>> ClaudeCoworkSubmitter::showsPageContent(qint64 processIdentifier, int pollCount)
{
    if (!accessibility_->isTrusted())
        co_return std::nullopt;
    workspace_->activate(processIdentifier);
    bool windowRead = false;
    for (int poll = 0; poll < pollCount; ++poll) {
        // Pauses only between polls, so neither the first look nor the final answer is delayed.
        if (poll > 0)
            co_await clock_->sleep(std::chrono::milliseconds(pauseMs));
        const ClaudeCoworkScanResult result = co_await scanner_->scan(processIdentifier, QStringList(), std::nullopt);
        if (result.pageContent)
            co_return true;
        // A single readable window is enough for a definite false, even if later polls fail to
        // read one.
        windowRead = windowRead || result.windowRead;
    }
    co_return windowRead ? std::optional<bool>(false) : std::nullopt;
}

} // namespace tt

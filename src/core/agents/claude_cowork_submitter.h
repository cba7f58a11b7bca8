#pragma once

#include "core/agents/claude_accessibility.h"
#include "core/agents/claude_cowork_links.h"
#include "core/agents/claude_cowork_scanner.h"
#include "core/url/url.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QStringList>
#include <memory>
#include <optional>

namespace tt {

class ClaudeWorkspace;

// Drives Claude Desktop's Cowork mode after a Cowork link was opened: polls
// its window through the one shared scanner, has the send button pressed
// once, and returns the conversation link once the conversation shows the
// record's line. Nothing here throws.
class ClaudeCoworkSubmitter {
public:
    ClaudeCoworkSubmitter(std::shared_ptr<ClaudeWorkspace> workspace, std::shared_ptr<ClaudeAccessibility> accessibility,
                          std::shared_ptr<MonotonicClock> clock, std::shared_ptr<ClaudeCoworkScanner> scanner);

    static constexpr qint64 pauseMs = 500;

    // Up to pollCount polls, each followed by a pause of 0.5 s; the link of
    // recordID, or nothing when none showed up.
    // A cancelled token ends the submission before its next poll.
    QCoro::Task<std::optional<Url>> submit(QString prompt, QString recordID, std::shared_ptr<ClaudeCoworkAttempt> attempt,
                                           int pollCount, ClaudeCancelToken cancel = {});
    // One pass without a prompt over all the identifiers.
    QCoro::Task<QHash<QString, Url>> currentConversationURLs(QStringList recordIDs);

    // Whether the process's window shows its page's content on the
    // accessibility bus: up to `pollCount` passes 0.5 s apart (a page just
    // opened may need a moment), Claude brought forward first. True at the
    // first pass that finds content; false when passes read the window but
    // never found any; nothing when no window could be read at all or the
    // program is not trusted for accessibility.
    QCoro::Task<std::optional<bool>> showsPageContent(qint64 processIdentifier, int pollCount);

private:
    std::optional<qint64> claudeProcessIdentifier();

    std::shared_ptr<ClaudeWorkspace> workspace_;
    std::shared_ptr<ClaudeAccessibility> accessibility_;
    std::shared_ptr<MonotonicClock> clock_;
    std::shared_ptr<ClaudeCoworkScanner> scanner_;
};

} // namespace tt

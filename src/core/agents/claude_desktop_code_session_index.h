#pragma once

#include "core/url/url.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace tt {

// The host of Claude's web service, used in every conversation link this
// system builds or accepts.
inline constexpr char claudeWebHost[] = "claude.ai";

// Finds the Claude Desktop Code session whose Claude Code transcript carries
// a record's task details, from Claude Desktop's session files (read only,
// bounded, never throws, no state). Blocking: callers run it off the main
// thread.
class ClaudeDesktopCodeSessionIndex {
public:
    ClaudeDesktopCodeSessionIndex() = delete;

    // Claude Desktop keeps its files in "Library/Application Support/Claude"
    // on macOS; its Linux builds use the configuration folder instead, so
    // the sessions lie in "$XDG_CONFIG_HOME/Claude/claude-code-sessions".
    static QString defaultSessionsRoot();

    // Record identifier (canonical upper-case UUID text) to the session's
    // conversation link, for each given record whose session was found.
    static QHash<QString, Url> conversations(const QStringList& recordIDs, const QString& sessionsRoot,
                                             const QString& projectsRoot);

    // "claude://<web host>/epitaxy/<sessionID>" for "local_" + UUID, else
    // nothing.
    static std::optional<Url> conversationURL(const QString& sessionID);

    static constexpr qint64 readWindow = 262144;

private:
    friend struct ClaudeDesktopCodeSessionIndexTestAccess;
    static std::optional<QString> taskID(const QString& messageText);
};

} // namespace tt

#pragma once

#include "core/models/capture.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tt {

// Reads Claude Code's session transcripts (one "<session id>.jsonl" per
// session inside one folder per project). Read only, bounded reads, no
// state; every failure of the file system is an empty answer, nothing
// throws. Blocking: callers run it off the main thread.
class ClaudeCodeSessionIndex {
public:
    ClaudeCodeSessionIndex() = delete;

    // Claude Code keeps its projects under "~/.claude/projects" on every
    // platform, Linux included. Whether the folder exists is not tested.
    static QString defaultProjectsRoot();

    // The distinct working directories of the project folders, in listing
    // order, each at the position of the first folder that named it.
    static QStringList discoverProjectPaths(const QString& projectsRoot);

    // The session's transcript inside the first project folder that holds
    // one. A session identifier that could step out of a project folder
    // (empty, ".", "..", or holding a slash or NUL) has no transcript.
    static std::optional<QString> transcriptURL(const QString& sessionID, const QString& projectsRoot);

    // What the status marker at the end of the last assistant reply
    // declares, waiting without one. None when the transcript (or the
    // projects folder) is not there: a transcript that was moved, cleaned up
    // or never written tells nothing about the task, least of all that it
    // failed.
    static std::optional<TaskProgress> reconciledProgress(const QString& sessionID, const QString& projectsRoot);

    // How far a session run in a terminal has got: whether its transcript is
    // there yet, its size (it grows while the agent works) and the outcome
    // its last reply declares, if any.
    struct SessionActivity {
        bool transcriptFound = false;
        qint64 size = 0;
        std::optional<TaskProgress> declaredProgress;
    };
    static SessionActivity sessionActivity(const QString& sessionID, const QString& projectsRoot);

    static constexpr qint64 headWindow = 0x40000;
    static constexpr qint64 tailWindow = 0x80000;

private:
    friend struct ClaudeCodeSessionIndexTestAccess;
    static std::optional<QString> workingDirectoryInProjectDirectory(const QString& folder);
    static std::optional<QString> workingDirectoryInSessionFile(const QString& path);
    static std::optional<QString> lastAssistantMessage(const QString& path);
};

} // namespace tt

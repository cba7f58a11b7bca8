/*
 * Reads Claude Code session transcripts, which hold one JSON object per line and lie one folder
 * below a projects root. The beginning of a transcript gives the working directory of its project,
 * and the end gives the last assistant reply with any progress declared in it. Project discovery
 * goes from root to folder to transcripts, newest first, while the progress queries go from
 * session ID to transcript path to reply. Both ends are read through bounded windows, so what lies
 * outside them is not seen.
 */
#include "core/agents/claude_code_session_index.h"

#include "core/agents/claude_file_reading.h"
#include "core/agents/claude_status_marker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>
#include <algorithm>

namespace tt {

namespace {

// Accepts a single path component only. A slash or a dot name could lead the joined path out of
// its folder, and a null character would cut it short in system calls.
bool isSafeFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The joined text of an assistant line; nothing when the line does not
// decode as one (wrong types, content that is not an array, an item
// without a type) or is not of type "assistant".
std::optional<QString> assistantText(const QByteArray& line)
{
    const auto object = claude::decodeObject(line);
    if (!object)
        return std::nullopt;
    const auto type = claude::requiredString(*object, QStringLiteral("type"));
    if (!type)
        return std::nullopt;
    QStringList texts;
    const QJsonValue message = object->value(QStringLiteral("message"));
    // A missing or null message or content does not reject the line. It leaves texts empty, and
    // the resulting empty string is skipped by lastAssistantMessage.
    if (!message.isUndefined() && !message.isNull()) {
        if (!message.isObject())
            return std::nullopt;
        const QJsonValue content = message.toObject().value(QStringLiteral("content"));
        if (!content.isUndefined() && !content.isNull()) {
            if (!content.isArray())
                return std::nullopt;
            for (const QJsonValue& item : content.toArray()) {
                if (!item.isObject())
                    return std::nullopt;
                const QJsonObject block = item.toObject();
                const auto blockType = claude::requiredString(block, QStringLiteral("type"));
                // The outer optional is empty when the field does not decode, the inner one when
                // there is no text. Only the former rejects the line, so a block without text is
                // passed over.
                const auto text = claude::optionalString(block, QStringLiteral("text"));
                if (!blockType || !text)
                    return std::nullopt;
                if (*blockType == QLatin1String("text") && *text)
                    texts.append(**text);
            }
        }
    }
    // Malformed lines and lines of another type both give nothing, so testing the type last does
    // not change the answer.
    if (*type != QLatin1String("assistant"))
        return std::nullopt;
    return texts.join(QLatin1Char('\n'));
}

} // namespace

QString ClaudeCodeSessionIndex::defaultProjectsRoot()
{
    return QDir::homePath() + QStringLiteral("/.claude/projects");
}

QStringList ClaudeCodeSessionIndex::discoverProjectPaths(const QString& projectsRoot)
{
    QStringList result;
    QSet<QString> seen;
    for (const QFileInfo& entry : claude::listFolder(projectsRoot)) {
        if (!entry.isDir())
            continue;
        const auto directory = workingDirectoryInProjectDirectory(entry.filePath());
        // Several project folders can name the same working directory; it is listed once, at the
        // position of the first.
        if (!directory || seen.contains(*directory))
            continue;
        seen.insert(*directory);
        result.append(*directory);
    }
    return result;
}

std::optional<QString> ClaudeCodeSessionIndex::workingDirectoryInProjectDirectory(const QString& folder)
{
    QList<QFileInfo> transcripts;
    for (const QFileInfo& entry : claude::listFolder(folder)) {
        if (entry.suffix() == QLatin1String("jsonl") && entry.fileName().contains(QLatin1Char('.')))
            transcripts.append(entry);
    }
    // Newest first; a date that cannot be read counts as the distant past.
    std::stable_sort(transcripts.begin(), transcripts.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime da = a.lastModified();
        const QDateTime db = b.lastModified();
        const qint64 ma = da.isValid() ? da.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        const qint64 mb = db.isValid() ? db.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        return ma > mb;
    });
    for (const QFileInfo& transcript : transcripts) {
        // Older transcripts are opened only while the newer ones name no directory. Files with
        // equal dates keep their listing order, as the sort is stable.
        if (auto directory = workingDirectoryInSessionFile(transcript.filePath()))
            return directory;
    }
    return std::nullopt;
}

std::optional<QString> ClaudeCodeSessionIndex::workingDirectoryInSessionFile(const QString& path)
{
    // Only the head of the file is searched. A line cut off by the end of the window is incomplete
    // JSON and is skipped like any other line that does not decode.
    const auto bytes = claude::readHead(path, headWindow);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    for (const QByteArray& line : claude::splitLines(*bytes)) {
        const auto object = claude::decodeObject(line);
        if (!object)
            continue;
        const auto cwd = claude::optionalString(*object, QStringLiteral("cwd"));
        if (cwd && *cwd && !(*cwd)->isEmpty())
            return **cwd;
    }
    return std::nullopt;
}

std::optional<QString> ClaudeCodeSessionIndex::transcriptURL(const QString& sessionID, const QString& projectsRoot)
{
    // Both forms are tested because the suffix hides bad identifiers: an empty one becomes
    // ".jsonl" and ".." becomes "...jsonl", and each passes the first test but fails the second.
    if (!isSafeFileName(sessionID + QStringLiteral(".jsonl")) || !isSafeFileName(sessionID))
        return std::nullopt;
    for (const QFileInfo& entry : claude::listFolder(projectsRoot)) {
        // Entries are not checked for being folders, since a path below a plain file does not
        // exist. The first folder holding the session wins.
        const QString candidate = entry.filePath() + QLatin1Char('/') + sessionID + QStringLiteral(".jsonl");
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> ClaudeCodeSessionIndex::lastAssistantMessage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    // With a window of 1000 bytes, a file of 2500 is read from offset 1500 and a file of 600 from
    // offset 0.
    const qint64 start = size >= tailWindow ? size - tailWindow : 0;
    if (!file.seek(start))
        return std::nullopt;
    QByteArray bytes;
    if (!claude::readWindow(file, bytes, tailWindow))
        return std::nullopt;
    if (bytes.isEmpty())
        return std::nullopt;
    QList<QByteArray> lines = claude::splitLines(bytes);
    // The window may begin inside a line; its first piece is never trusted.
    if (start > 0 && !lines.isEmpty())
        lines.removeFirst();
    std::optional<QString> answer;
    for (const QByteArray& line : lines) {
        auto text = assistantText(line);
        // Later replies replace earlier ones, so the last one in the window remains. A reply
        // without text, such as one holding only tool calls, does not erase the text found before
        // it.
        if (text && !text->isEmpty())
            answer = std::move(text);
    }
    return answer;
}

std::optional<TaskProgress> ClaudeCodeSessionIndex::reconciledProgress(const QString& sessionID, const QString& projectsRoot)
{
    const auto transcript = transcriptURL(sessionID, projectsRoot);
    if (!transcript)
        return std::nullopt;
    const auto reply = lastAssistantMessage(*transcript);
    // Nothing means that no transcript exists; a transcript without a readable reply or a declared
    // progress counts as waiting.
    if (!reply)
        return TaskProgress::waiting;
    return claude::declaredProgress(*reply).value_or(TaskProgress::waiting);
}

ClaudeCodeSessionIndex::SessionActivity ClaudeCodeSessionIndex::sessionActivity(const QString& sessionID,
                                                                                const QString& projectsRoot)
{
    SessionActivity activity;
    const auto transcript = transcriptURL(sessionID, projectsRoot);
    if (!transcript)
        return activity;
    activity.transcriptFound = true;
    // The size is taken before the reply is read, so lines appended in between show up as growth
    // at the next call.
    activity.size = QFileInfo(*transcript).size();
    // Unlike in reconciledProgress, a missing declaration stays empty here and is not turned into
    // waiting, so callers can tell the two apart.
    if (const auto reply = lastAssistantMessage(*transcript))
        activity.declaredProgress = claude::declaredProgress(*reply);
    return activity;
}

} // namespace tt

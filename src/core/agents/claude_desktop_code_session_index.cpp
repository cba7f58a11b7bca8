/*
 * Walks two folder levels of session files, keeps those whose content agrees with their name, and
 * reads the start of each one's transcript for a user message that holds a record's task details.
 * conversations() drives this: decodeSession yields the sessions, userMessage and taskID turn a
 * transcript line into a record identifier, and conversationURL builds the link. Sessions are
 * tried newest first and a found identifier leaves the wanted set, so the newest session wins.
 * Whatever cannot be read or decoded is skipped without a report.
 */
#include "core/agents/claude_desktop_code_session_index.h"

#include "core/agents/claude_code_session_index.h"
#include "core/agents/claude_file_reading.h"
#include "core/text/uuid.h"

#include <QJsonArray>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>

namespace tt {

namespace {

// sessionId gives the file name and the link, cliSessionId leads to the transcript, and createdAt
// only orders the sessions.
struct Session {
    QString sessionId;
    QString cliSessionId;
    qint64 createdAt = 0;
};

std::optional<Session> decodeSession(const QByteArray& bytes)
{
    const auto object = claude::decodeObject(bytes);
    if (!object)
        return std::nullopt;
    const auto sessionId = claude::requiredString(*object, QStringLiteral("sessionId"));
    const auto cliSessionId = claude::requiredString(*object, QStringLiteral("cliSessionId"));
    const auto createdAt = claude::optionalInt64(*object, QStringLiteral("createdAt"));
    // The outer optional of createdAt is empty only for a value of the wrong kind, which drops the
    // session; an absent one passes and counts as 0, behind sessions with a positive time.
    if (!sessionId || !cliSessionId || !createdAt)
        return std::nullopt;
    return Session{*sessionId, *cliSessionId, createdAt->value_or(0)};
}

// The "content" of a user message: a string as is, or the texts of the
// "text" blocks of an array joined by line feeds. Nothing when it is absent
// or of another shape (the whole line then fails).
std::optional<QString> messageContent(const QJsonObject& message)
{
    const QJsonValue content = message.value(QStringLiteral("content"));
    if (content.isString())
        return content.toString();
    if (!content.isArray())
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue& item : content.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject block = item.toObject();
        const auto type = claude::requiredString(block, QStringLiteral("type"));
        const auto text = claude::optionalString(block, QStringLiteral("text"));
        // Checked before the type is compared, so a block of another type whose text is not a
        // string still fails the whole message.
        if (!type || !text)
            return std::nullopt;
        if (*type == QLatin1String("text") && *text)
            texts.append(**text);
    }
    return texts.join(QLatin1Char('\n'));
}

// The message text of a main-conversation user line, or nothing.
std::optional<QString> userMessage(const QByteArray& line)
{
    const auto object = claude::decodeObject(line);
    if (!object)
        return std::nullopt;
    const auto type = claude::requiredString(*object, QStringLiteral("type"));
    const auto isSidechain = claude::optionalBool(*object, QStringLiteral("isSidechain"));
    if (!type || !isSidechain)
        return std::nullopt;
    const QJsonValue message = object->value(QStringLiteral("message"));
    std::optional<QString> content;
    if (!message.isUndefined() && !message.isNull()) {
        if (!message.isObject())
            return std::nullopt;
        content = messageContent(message.toObject());
        if (!content)
            return std::nullopt;
    }
    // An absent isSidechain counts as false. A user line without a message gets past this test but
    // still returns nothing, because content was never set.
    if (*type != QLatin1String("user") || isSidechain->value_or(false))
        return std::nullopt;
    return content;
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

QStringList nonEmptyLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    // Runs one step past the end so that a last line without a break is closed too. "a\r\nb" gives
    // "a" and "b": the empty piece between the two breaks is dropped.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text.at(i))) {
            if (i > start)
                lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

} // namespace

QString ClaudeDesktopCodeSessionIndex::defaultSessionsRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Claude/claude-code-sessions");
}

std::optional<Url> ClaudeDesktopCodeSessionIndex::conversationURL(const QString& sessionID)
{
    static const QString prefix = QStringLiteral("local_");
    // The part after the prefix must parse as a UUID, so other text never gets into the link;
    // conversations() also uses this as its test for file names.
    if (!sessionID.startsWith(prefix) || !parseUuid(QStringView(sessionID).mid(prefix.size())))
        return std::nullopt;
    return Url::parse(QStringLiteral("claude://") + QLatin1String(claudeWebHost) + QStringLiteral("/epitaxy/") + sessionID);
}

std::optional<QString> ClaudeDesktopCodeSessionIndex::taskID(const QString& messageText)
{
    static const QString header = QStringLiteral("TackTrove task details:");
    static const QString recordPrefix = QStringLiteral("- TackTrove record ID: ");
    static const QString agentLine = QStringLiteral("- Agent: Claude Code");
    const QStringList lines = nonEmptyLines(messageText);
    // Whole lines are compared and the first header counts. The record line must come next once
    // empty lines are dropped, while the agent line may stand anywhere in the message.
    const qsizetype headerIndex = lines.indexOf(header);
    if (headerIndex < 0 || headerIndex + 1 >= lines.size())
        return std::nullopt;
    const QString& recordLine = lines.at(headerIndex + 1);
    if (!recordLine.startsWith(recordPrefix) || !lines.contains(agentLine))
        return std::nullopt;
    const auto id = parseUuid(QStringView(recordLine).mid(recordPrefix.size()));
    if (!id)
        return std::nullopt;
    // Written in the same form as the entries of the wanted set, which also go through uuidText;
    // otherwise the look-up there could miss.
    return uuidText(*id);
}

QHash<QString, Url> ClaudeDesktopCodeSessionIndex::conversations(const QStringList& recordIDs, const QString& sessionsRoot,
                                                                  const QString& projectsRoot)
{
    if (recordIDs.isEmpty())
        return {};
    QList<Session> sessions;
    for (const QFileInfo& first : claude::listFolder(sessionsRoot)) {
        for (const QFileInfo& second : claude::listFolder(first.filePath())) {
            for (const QFileInfo& file : claude::listFolder(second.filePath())) {
                if (file.suffix() != QLatin1String("json"))
                    continue;
                const QString name = file.completeBaseName();
                // Tested before the file is opened, so files with other names cost no read.
                if (!conversationURL(name))
                    continue;
                const auto bytes = claude::readHead(file.filePath(), readWindow);
                if (!bytes)
                    continue;
                auto session = decodeSession(*bytes);
                // The link is built from the identifier inside the file, so it has to agree with
                // the name. A file cut off by readWindow inside its object fails to decode and is
                // skipped here as well.
                if (!session || session->sessionId != name || !parseUuid(session->cliSessionId))
                    continue;
                sessions.append(*session);
            }
        }
    }
    // Every task is asked about at each start; most users have no session.
    if (sessions.isEmpty())
        return {};
    // Identifiers that do not parse are left out, and two spellings of one UUID become a single
    // entry.
    QSet<QString> wanted;
    for (const QString& id : recordIDs) {
        if (const auto uuid = parseUuid(id))
            wanted.insert(uuidText(*uuid));
    }
    // Stable, so sessions with equal times keep the order in which the folders listed them.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const Session& a, const Session& b) { return a.createdAt > b.createdAt; });

    QHash<QString, Url> result;
    for (const Session& session : sessions) {
        if (wanted.isEmpty())
            break;
        const auto link = conversationURL(session.sessionId);
        if (!link)
            continue;
        const auto transcript = ClaudeCodeSessionIndex::transcriptURL(session.cliSessionId, projectsRoot);
        if (!transcript)
            continue;
        const auto bytes = claude::readHead(*transcript, readWindow);
        if (!bytes)
            continue;
        // Only the first readWindow bytes are searched; a line cut off at their end does not
        // decode and is passed over.
        for (const QByteArray& line : claude::splitLines(*bytes)) {
            const auto content = userMessage(line);
            if (!content)
                continue;
            const auto id = taskID(*content);
            // remove() succeeds only the first time an identifier is met, which keeps an older
            // session from replacing the link. One transcript may still answer for several
            // records.
            if (id && wanted.remove(*id))
                result.insert(*id, *link);
        }
    }
    return result;
}

} // namespace tt

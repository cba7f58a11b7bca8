#include "core/agents/claude_desktop_links.h"

#include "core/agents/claude_workspace.h"

#include <QUrl>

namespace tt {

QString ClaudeCoworkError::errorDescription() const
{
    switch (case_) {
    case Case::workspaceUnavailable:
        return QStringLiteral("The configured Claude Cowork folder is unavailable: ") + path_;
    case Case::desktopNotInstalled:
        return QStringLiteral("Install the Claude app and sign in to use Cowork.");
    case Case::couldNotOpen:
        return QStringLiteral("TackTrove could not open Claude Cowork.");
    case Case::couldNotOpenCode:
        return QStringLiteral("TackTrove could not open Claude Code in the Claude app.");
    case Case::promptTooLong:
        return QStringLiteral("This task exceeds the Claude app\u2019s 14,000-character prompt limit. "
                              "Shorten the notes or instructions and try again.");
    case Case::couldNotRestart:
        return QStringLiteral("TackTrove could not restart the Claude app. Quit Claude, then try again.");
    }
    // Reached only with a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new case is not handled.
    return QStringLiteral("TackTrove could not open Claude Cowork.");
}

namespace {

// Query items are encoded in UTF-8, everything but the unreserved characters
// and "/" escaped, so any standard query parser (form decoders included,
// which read "+" as a blank) recovers each value exactly.
QString queryItem(const char* name, const QString& value)
{
    // "a b&c" becomes "a%20b%26c", so an ampersand inside a value cannot begin another item.
    return QLatin1String(name) + QLatin1Char('=')
        + QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral("/")));
}

Url buildLink(const char* host, const AITaskRequest& request, const QString& prompt, bool withFiles,
              const ClaudeCoworkError& cannotForm)
{
    // Measured before escaping, which lengthens the text; a prompt of exactly promptLimit units
    // still passes.
    if (prompt.size() > ClaudeCoworkHandoff::promptLimit)
        throw ClaudeCoworkError::promptTooLong();
    QStringList items{queryItem("q", prompt)};
    if (request.workspacePath)
        items.append(queryItem("folder", *request.workspacePath));
    if (withFiles) {
        // Each path becomes a "file" item of its own, in the request's order.
        for (const QString& path : request.attachmentPaths)
            items.append(queryItem("file", path));
    }
    const auto link = Url::parse(QStringLiteral("claude://") + QLatin1String(host) + QStringLiteral("/new?")
                                 + items.join(QLatin1Char('&')));
    if (!link)
        throw cannotForm;
    return *link;
}

} // namespace

std::optional<QString> ClaudeCoworkHandoff::applicationURL(ClaudeWorkspace& workspace)
{
    return workspace.applicationPath(QLatin1String(bundleIdentifier));
}

Url ClaudeCoworkHandoff::url(const AITaskRequest& request, const PromptBuilder& prompt)
{
    return buildLink("cowork", request, prompt(request, QLatin1String(coworkAgentName)), true,
                     ClaudeCoworkError::couldNotOpen());
}

Url ClaudeCoworkHandoff::desktopCodeURL(const AITaskRequest& request, const PromptBuilder& prompt)
{
    return buildLink("code", request, prompt(request, QLatin1String(codeAgentName)), false,
                     ClaudeCoworkError::couldNotOpenCode());
}

} // namespace tt

/*
 * Reduces a Claude conversation address to one canonical link, or to nothing. The text is first
 * brought to a full address, then scheme and authority are checked on the raw text and the path
 * piece by piece. The result is built anew from the accepted pieces, so nothing else of the input
 * survives.
 */
#include "core/agents/claude_cowork_links.h"

#include "core/agents/claude_desktop_code_session_index.h"
#include "core/text/uuid.h"

#include <QUrl>

namespace tt {

namespace {

bool isAsciiAlphanumeric(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

bool isCoworkIdentifier(const QString& piece)
{
    // The length is 4 for "cse_" plus 24 letters or digits, which is why the loop below starts at
    // 4.
    if (piece.size() != 28 || !piece.startsWith(QLatin1String("cse_")))
        return false;
    for (qsizetype i = 4; i < piece.size(); ++i) {
        if (!isAsciiAlphanumeric(piece.at(i)))
            return false;
    }
    return true;
}

} // namespace

std::optional<Url> desktopConversationURL(const QString& input)
{
    const QString host = QLatin1String(claudeWebHost);
    QString text = input;
    if (text.startsWith(host + QLatin1Char('/')))
        text.prepend(QStringLiteral("https://"));
    const auto url = Url::parse(text);
    if (!url)
        return std::nullopt;
    // Scheme compared as written, not lower-cased.
    QString rest;
    if (text.startsWith(QLatin1String("https://")))
        rest = text.mid(8);
    else if (text.startsWith(QLatin1String("claude://")))
        rest = text.mid(9);
    else
        return std::nullopt;
    // The authority must be exactly the host: no user, password or port.
    qsizetype end = 0;
    while (end < rest.size() && rest.at(end) != QLatin1Char('/') && rest.at(end) != QLatin1Char('?')
           && rest.at(end) != QLatin1Char('#'))
        ++end;
    // With "host:443" as the raw authority the comparison fails, even if the parser should drop a
    // default port.
    if (rest.left(end) != host || url->host() != host)
        return std::nullopt;
    QStringList pieces;
    // Decoding follows the split, so a slash that decoding yields stays inside its piece and does
    // not add another.
    for (const QString& piece : url->path().split(QLatin1Char('/'), Qt::SkipEmptyParts))
        pieces.append(QUrl::fromPercentEncoding(piece.toUtf8()));
    pieces.removeAll(QString());
    if (pieces.size() != 2)
        return std::nullopt;
    const bool chat = pieces[0] == QLatin1String("chat") && parseUuid(pieces[1]).has_value();
    const bool cowork = pieces[0] == QLatin1String("cowork") && isCoworkIdentifier(pieces[1]);
    if (!chat && !cowork)
        return std::nullopt;
    return Url::parse(QStringLiteral("claude://") + host + QLatin1Char('/') + pieces[0] + QLatin1Char('/') + pieces[1]);
}

} // namespace tt

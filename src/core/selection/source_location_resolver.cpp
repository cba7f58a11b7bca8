/*
 * Turns text into URLs, recognises links that lead to a single Slack or Gmail message, builds
 * links from mail message IDs, and ranks candidates. Text enters through normalize, which settles
 * the scheme; the recognisers then judge a URL by its parts alone, without opening it. The score
 * adds fixed weights to their answers, and bestURL keeps the highest. Malformed input gives
 * nothing or false rather than an exception, and the only state is constant strings, so calls may
 * come in any order.
 */
#include "core/selection/source_location_resolver.h"

#include "core/models/capture.h"
#include "core/text/text.h"

#include <QStringDecoder>
#include <QStringList>
#include <QUrl>

#include <cctype>

namespace tt {

namespace {

// Converted on first use; the language makes that initialisation thread-safe, which matters
// because links are also tested on worker threads.
const QString& slackWebDomain()
{
    static const QString value = QString::fromUtf16(kSlackWebDomain);
    return value;
}

// Accepts any Unicode number character, not just 0 to 9, and is true for an empty text.
bool isNumeric(const QString& text)
{
    for (const char32_t c : text.toUcs4()) {
        if (!QChar::isNumber(c)) {
            return false;
        }
    }
    return true;
}

// Percent escapes decoded as UTF-8; nothing for a broken escape or bytes
// that are not UTF-8.
std::optional<QString> strictPercentDecoded(const QString& text)
{
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        // An escape needs two more bytes: in "a%4" the sign is at 1 and the size is 3, so the text
        // is refused.
        if (i + 2 >= utf8.size()) {
            return std::nullopt;
        }
        bool ok = false;
        const int value = utf8.mid(i + 1, 2).toInt(&ok, 16);
        // toInt alone would also take a sign, as in "%+5", so both characters must be hex digits.
        // The casts keep negative char values away from isxdigit, where they are undefined.
        if (!ok || !std::isxdigit(static_cast<unsigned char>(utf8[i + 1]))
            || !std::isxdigit(static_cast<unsigned char>(utf8[i + 2]))) {
            return std::nullopt;
        }
        bytes.append(static_cast<char>(value));
        i += 2;
    }
    // Decoded only once all bytes are gathered, since one character can span several escapes:
    // "%C3%A9" is a single é.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return decoded;
}

// The decoded, non-empty segments of a URL's path.
QStringList pathComponents(const Url& url)
{
    // Split before decoding, so that an escaped slash does not break a segment in two.
    QStringList result;
    for (const QString& piece : url.path().split(u'/', Qt::SkipEmptyParts)) {
        result.append(QUrl::fromPercentEncoding(piece.toUtf8()));
    }
    return result;
}

// Names of the query's items, decoded.
std::optional<QStringList> queryItemNames(const Url& url)
{
    if (!url.query()) {
        return std::nullopt;
    }
    QStringList names;
    for (const QString& item : url.query()->split(u'&')) {
        const QString name = item.section(u'=', 0, 0);
        // One undecodable name discards the whole list, and with it the link's claim to be a
        // permalink.
        const auto decoded = strictPercentDecoded(name);
        if (!decoded) {
            return std::nullopt;
        }
        names.append(*decoded);
    }
    return names;
}

// Needs an "archives" segment and one made of p and a number: archives/C1/p1700 passes, while
// archives/C1 names no message and fails.
bool isSlackArchiveLink(const Url& url, const QString& host)
{
    if (!hostIsWithinDomain(host, slackWebDomain())) {
        return false;
    }
    const QStringList components = pathComponents(url);
    if (!components.contains(QStringLiteral("archives"))) {
        return false;
    }
    for (const QString& component : components) {
        if (component.startsWith(u'p') && isNumeric(component.mid(1))) {
            return true;
        }
    }
    return false;
}

// The segment after "thread" must end in a hyphen and two numbers joined by a dot. "C1-1700.25" is
// cut at its last hyphen into 1700 and 25 and passes; "C1-1700" gives one piece and fails.
bool isSlackThreadLink(const Url& url, const QString& host)
{
    if (host != QString::fromUtf16(kSlackWebClientHost)) {
        return false;
    }
    const QStringList components = pathComponents(url);
    const qsizetype thread = components.indexOf(QStringLiteral("thread"));
    if (thread < 0 || thread + 1 >= components.size()) {
        return false;
    }
    const QString& next = components[thread + 1];
    const qsizetype hyphen = next.lastIndexOf(u'-');
    if (hyphen < 0) {
        return false;
    }
    const QStringList pieces = next.mid(hyphen + 1).split(u'.');
    // The emptiness tests are needed because isNumeric accepts an empty text, which "1700." would
    // yield.
    return pieces.size() == 2 && !pieces[0].isEmpty() && !pieces[1].isEmpty() && isNumeric(pieces[0])
        && isNumeric(pieces[1]);
}

// The minimum of ten characters keeps short view names such as "inbox" from passing as a message.
bool isMessageKey(const QString& piece)
{
    if (text::characterCount(piece) < 10) {
        return false;
    }
    for (const char32_t c : piece.toUcs4()) {
        if (!QChar::isLetter(c) && !QChar::isNumber(c) && c != U'-' && c != U'_') {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<Url> SourceLocationResolver::normalize(const QString& typed)
{
    const QString trimmed = text::trimmed(typed);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    if (trimmed.startsWith(u'/')) {
        // Built by hand: QUrl would read a leading "//" as a host name.
        return Url::parse(QStringLiteral("file://")
                          + QString::fromLatin1(QUrl::toPercentEncoding(trimmed.toUtf8(), QByteArrayLiteral("/!$&'()*+,;=:@"))));
    }
    if (auto url = Url::parse(trimmed); url && url->isAbsolute()) {
        static const QStringList accepted{QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("file"),
                                          QStringLiteral("slack"), QStringLiteral("message"), QStringLiteral("mid")};
        // Any other scheme is refused here and not retried as a host name below.
        if (accepted.contains(url->scheme())) {
            return url;
        }
        return std::nullopt;
    }
    // Text without a scheme counts as a web address only if its host has a dot: "example.com/a"
    // passes, "notes" does not.
    auto url = Url::parse(QStringLiteral("https://") + trimmed);
    if (!url || !url->host().contains(u'.')) {
        return std::nullopt;
    }
    for (const QChar c : url->host()) {
        if (text::isWhitespaceOrNewline(c.unicode())) {
            return std::nullopt;
        }
    }
    return url;
}

// Removes one pair of angle brackets after trimming. Brackets or spaces still inside make the ID
// invalid, and "<>" leaves nothing, so both are refused.
std::optional<QString> SourceLocationResolver::bareMessageID(const QString& messageID)
{
    QString identifier = text::trimmed(messageID);
    if (identifier.size() >= 2 && identifier.startsWith(u'<') && identifier.endsWith(u'>')) {
        identifier = identifier.mid(1, identifier.size() - 2);
    }
    if (identifier.isEmpty()) {
        return std::nullopt;
    }
    for (const char32_t c : identifier.toUcs4()) {
        if (text::isWhitespaceOrNewline(c) || QChar::isSpace(c) || c == U'<' || c == U'>') {
            return std::nullopt;
        }
    }
    return identifier;
}

std::optional<Url> SourceLocationResolver::mailMessageURL(const QString& messageID)
{
    const std::optional<QString> identifier = bareMessageID(messageID);
    if (!identifier) {
        return std::nullopt;
    }
    QString encoded;
    for (const char32_t c : (QStringLiteral("<") + *identifier + QStringLiteral(">")).toUcs4()) {
        if (QChar::isLetterOrNumber(c) || QChar::isMark(c)) {
            encoded += QString::fromUcs4(&c, 1);
            continue;
        }
        const QByteArray bytes = QString::fromUcs4(&c, 1).toUtf8();
        for (const char byte : bytes) {
            // The first percent sign stays as text and %1 takes the two hex digits. Without the
            // cast, bytes above 127 could turn negative and print more than two.
            encoded += QStringLiteral("%%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')).toUpper();
        }
    }
    return Url::parse(QStringLiteral("message://") + encoded);
}

// A slack: link counts if its query has an item named "message", whatever the value. Web links
// must have the archive or the thread form.
bool SourceLocationResolver::isSlackPermalink(const Url& url)
{
    if (url.scheme() == QLatin1String("slack")) {
        const auto names = queryItemNames(url);
        return names && names->contains(QStringLiteral("message"));
    }
    const QString host = text::lowercased(url.host());
    return isSlackArchiveLink(url, host) || isSlackThreadLink(url, host);
}

// The view and the message key sit in the fragment: "inbox/abcdefghij" passes, "inbox" alone does
// not.
bool SourceLocationResolver::isGmailMessageURL(const Url& url)
{
    if (text::lowercased(url.host()) != QString::fromUtf16(kGmailWebHost) || !url.fragment()) {
        return false;
    }
    const auto decoded = strictPercentDecoded(*url.fragment());
    if (!decoded) {
        return false;
    }
    const QStringList pieces = decoded->split(u'/', Qt::SkipEmptyParts);
    return pieces.size() >= 2 && isMessageKey(pieces.last());
}

// Weights add up. A Slack permalink over https, first in the list and read from Slack, gets 20 +
// 200 + 70 + 30 = 320. The order gives at most 20 and nothing from the twentieth place on, so
// among links alike in all else it favours the earlier. An absent bundle identifier earns no
// application bonus.
int SourceLocationResolver::score(const Url& url, const std::optional<QString>& bundleIdentifier, int order,
                                  bool isPageURL)
{
    const QString host = text::lowercased(url.host());
    const QString scheme = url.scheme();
    const bool permalink = isSlackPermalink(url);
    int total = std::max(0, 20 - order);
    if (permalink) {
        total += 200;
    } else if (hostIsWithinDomain(host, slackWebDomain())) {
        total += 90;
    }
    if (host == QString::fromUtf16(kGmailWebHost)) {
        total += 180;
        if (isGmailMessageURL(url)) {
            total += 160;
        }
    }
    if (bundleIdentifier == QString::fromUtf16(kAppleMailBundleIdentifier) && scheme == QLatin1String("message")) {
        total += 400;
    }
    if (url.isFileUrl()) {
        total += 150;
    }
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        total += 70;
    }
    if (isPageURL) {
        total += 120;
    }
    if (bundleIdentifier == QString::fromUtf16(kSlackBundleIdentifier) && permalink) {
        total += 30;
    }
    return total;
}

std::optional<Url> SourceLocationResolver::bestURL(const std::vector<Url>& candidates, const std::optional<Url>& pageURL,
                                                   const std::optional<QString>& bundleIdentifier)
{
    std::optional<Url> best;
    int bestScore = 0;
    const auto consider = [&](const Url& url, int order, bool isPage) {
        const int value = score(url, bundleIdentifier, order, isPage);
        // The strict comparison keeps the earlier candidate on a tie.
        if (!best || value > bestScore) {
            best = url;
            bestScore = value;
        }
    };
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        consider(candidates[i], static_cast<int>(i), false);
    }
    if (pageURL) {
        // The page is considered last, but its bonus of 120 outweighs the order: the same URL
        // found both ways wins as the page.
        consider(*pageURL, static_cast<int>(candidates.size()), true);
    }
    return best;
}

} // namespace tt

#include "core/url/url.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>

namespace tt {

namespace {

constexpr bool isAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
constexpr bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
constexpr bool isHex(char16_t c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
constexpr bool isUnreserved(char16_t c) { return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~'; }
constexpr bool isSubDelim(char16_t c)
{
    switch (c) {
    case u'!': case u'$': case u'&': case u'\'': case u'(': case u')':
    case u'*': case u'+': case u',': case u';': case u'=':
        return true;
    default:
        return false;
    }
}

// Checks that every character of `part` is allowed: unreserved, sub-delims,
// percent-encoded octets and the extra characters given.
bool validPart(QStringView part, QStringView extra)
{
    // Unreserved and sub-delims by ASCII code, looked up once per character.
    static constexpr auto plain = [] {
        std::array<bool, 128> table{};
        for (char16_t c = 0; c < 128; ++c) {
            table[c] = isUnreserved(c) || isSubDelim(c);
        }
        return table;
    }();
    for (qsizetype i = 0; i < part.size(); ++i) {
        const char16_t c = part[i].unicode();
        if (c < 128 && plain[c]) {
            continue;
        }
        if (c == u'%') {
            if (i + 2 >= part.size() || !isHex(part[i + 1].unicode()) || !isHex(part[i + 2].unicode())) {
                return false;
            }
            i += 2;
            continue;
        }
        // A handful of characters at most: looked through in place (a
        // store checks every link of every record this way).
        if (std::find(extra.begin(), extra.end(), QChar(c)) != extra.end()) {
            continue;
        }
        return false;
    }
    return true;
}

bool validIpLiteral(QStringView inner)
{
    if (inner.isEmpty()) {
        return false;
    }
    if (inner[0] == u'v' || inner[0] == u'V') {
        // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
        const qsizetype dot = inner.indexOf(u'.');
        if (dot < 2) {
            return false;
        }
        for (qsizetype i = 1; i < dot; ++i) {
            if (!isHex(inner[i].unicode())) {
                return false;
            }
        }
        const QStringView rest = inner.mid(dot + 1);
        if (rest.isEmpty()) {
            return false;
        }
        for (QChar ch : rest) {
            const char16_t c = ch.unicode();
            if (!(isUnreserved(c) || isSubDelim(c) || c == u':')) {
                return false;
            }
        }
        return true;
    }
    int colons = 0;
    for (QChar ch : inner) {
        const char16_t c = ch.unicode();
        if (c == u':') {
            ++colons;
        } else if (!(isHex(c) || c == u'.')) {
            return false;
        }
    }
    return colons >= 2;
}

} // namespace

std::optional<Url> Url::parse(const QString& text)
{
    // Every character the grammar allows is ASCII; the check keeps the one-byte
    // text exact even if the grammar's checks change.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (text.isEmpty() || !ascii || !split(text)) {
        return std::nullopt;
    }
    return Url(text.toLatin1());
}

std::optional<Url> Url::parseAscii(QByteArrayView ascii)
{
    if (ascii.isEmpty()) {
        return std::nullopt;
    }
    // The grammar is checked on the widened text, as parse() checks it.
    QVarLengthArray<char16_t, 256> wide(ascii.size());
    for (qsizetype i = 0; i < ascii.size(); ++i) {
        const auto c = static_cast<unsigned char>(ascii[i]);
        if (c >= 0x80) {
            return std::nullopt;
        }
        wide[i] = char16_t(c);
    }
    if (!split(QStringView(wide.constData(), wide.size()))) {
        return std::nullopt;
    }
    return Url(ascii.toByteArray());
}

Url::Parts Url::parts() const
{
    // The text was split once when it was accepted, so it splits again.
    return split(text()).value_or(Parts{});
}

QString Url::part(Part Parts::*which) const
{
    return optionalPart(which).value_or(QString());
}

std::optional<QString> Url::optionalPart(Part Parts::*which) const
{
    const QString whole = text();
    const Part p = split(whole).value_or(Parts{}).*which;
    return p.start < 0 ? std::nullopt : std::optional<QString>(whole.mid(p.start, p.size));
}

std::optional<Url::Parts> Url::split(QStringView whole)
{
    Parts url;
    QStringView rest(whole);
    const auto partOf = [&whole](QStringView view) {
        return Part{qint32(view.data() - whole.data()), qint32(view.size())};
    };

    // Fragment and query first: they end at the end of the text.
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        const QStringView fragment = rest.mid(hash + 1);
        if (!validPart(fragment, u":@/?")) {
            return std::nullopt;
        }
        url.fragment = partOf(fragment);
        rest = rest.left(hash);
    }
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        const QStringView query = rest.mid(question + 1);
        if (!validPart(query, u":@/?")) {
            return std::nullopt;
        }
        url.query = partOf(query);
        rest = rest.left(question);
    }

    // Scheme: letters first, then letters, digits, "+", "-", "."; ends at the first ":".
    const qsizetype colon = rest.indexOf(u':');
    const qsizetype slash = rest.indexOf(u'/');
    if (colon > 0 && (slash < 0 || colon < slash)) {
        const QStringView scheme = rest.left(colon);
        if (!isAlpha(scheme[0].unicode())) {
            return std::nullopt;
        }
        for (QChar ch : scheme) {
            const char16_t c = ch.unicode();
            if (!(isAlpha(c) || isDigit(c) || c == u'+' || c == u'-' || c == u'.')) {
                return std::nullopt;
            }
        }
        url.scheme = partOf(scheme);
        rest = rest.mid(colon + 1);
    } else if (colon == 0) {
        return std::nullopt;
    }

    if (rest.startsWith(u"//")) {
        url.hasAuthority = true;
        rest = rest.mid(2);
        qsizetype end = rest.indexOf(u'/');
        if (end < 0) {
            end = rest.size();
        }
        QStringView authority = rest.left(end);
        rest = rest.mid(end);
        if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
            if (!validPart(authority.left(at), u":")) {
                return std::nullopt;
            }
            authority = authority.mid(at + 1);
        }
        QStringView host = authority;
        if (authority.startsWith(u'[')) {
            const qsizetype close = authority.indexOf(u']');
            if (close < 0 || !validIpLiteral(authority.mid(1, close - 1))) {
                return std::nullopt;
            }
            host = authority.left(close + 1);
            const QStringView after = authority.mid(close + 1);
            if (!after.isEmpty() && after[0] != u':') {
                return std::nullopt;
            }
            authority = after;
        } else {
            const qsizetype portColon = authority.indexOf(u':');
            host = portColon >= 0 ? authority.left(portColon) : authority;
            if (!validPart(host, u"")) {
                return std::nullopt;
            }
            authority = portColon >= 0 ? authority.mid(portColon) : QStringView();
        }
        if (authority.startsWith(u':')) {
            const QStringView port = authority.mid(1);
            for (QChar ch : port) {
                if (!isDigit(ch.unicode())) {
                    return std::nullopt;
                }
            }
            if (!port.isEmpty()) {
                bool ok = false;
                const int value = port.toInt(&ok);
                if (!ok || value > 65535) {
                    return std::nullopt;
                }
                url.port = value;
            }
        }
        url.host = partOf(host);
    } else if (url.scheme.size == 0) {
        // A relative path's first segment may not hold a colon (it would read as a scheme).
        const qsizetype firstSlash = rest.indexOf(u'/');
        const QStringView first = firstSlash >= 0 ? rest.left(firstSlash) : rest;
        if (first.contains(u':')) {
            return std::nullopt;
        }
    }

    if (!validPart(rest, u":@/")) {
        return std::nullopt;
    }
    url.path = partOf(rest);
    return url;
}

QString Url::decodedPath() const
{
    return QUrl::fromPercentEncoding(part(&Parts::path).toUtf8());
}

bool hostIsWithinDomain(QStringView host, QStringView domain)
{
    if (host.endsWith(u'.')) {
        host.chop(1);
    }
    if (domain.isEmpty() || host.size() < domain.size() || !host.endsWith(domain, Qt::CaseInsensitive)) {
        return false;
    }
    return host.size() == domain.size() || host[host.size() - domain.size() - 1] == u'.';
}

} // namespace tt

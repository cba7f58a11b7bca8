#include "core/url/url.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <string_view>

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

// A character of text in either form: a byte of ASCII text is its own code.
constexpr char16_t unit(char c) { return char16_t(static_cast<unsigned char>(c)); }
constexpr char16_t unit(char16_t c) { return c; }

template <typename Char>
using View = std::basic_string_view<Char>;

// The part of `text` from `at` on; `at` may be its size.
template <typename Char>
View<Char> from(View<Char> text, std::size_t at)
{
    return text.substr(at);
}

// Where `c` first (or last) stands in `text`, or -1.
template <typename Char>
qsizetype indexOf(View<Char> text, char c)
{
    const std::size_t at = text.find(Char(c));
    return at == View<Char>::npos ? -1 : qsizetype(at);
}
template <typename Char>
qsizetype lastIndexOf(View<Char> text, char c)
{
    const std::size_t at = text.rfind(Char(c));
    return at == View<Char>::npos ? -1 : qsizetype(at);
}

// Checks that every character of `part` is allowed: unreserved, sub-delims,
// percent-encoded octets and the extra characters given.
template <typename Char>
bool validPart(View<Char> part, std::string_view extra)
{
    // Unreserved and sub-delims by ASCII code, looked up once per character.
    static constexpr auto plain = [] {
        std::array<bool, 128> table{};
        for (char16_t c = 0; c < 128; ++c) {
            table[c] = isUnreserved(c) || isSubDelim(c);
        }
        return table;
    }();
    const auto size = qsizetype(part.size());
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = unit(part[std::size_t(i)]);
        if (c < 128 && plain[c]) {
            continue;
        }
        if (c == u'%') {
            if (i + 2 >= size || !isHex(unit(part[std::size_t(i + 1)])) || !isHex(unit(part[std::size_t(i + 2)]))) {
                return false;
            }
            i += 2;
            continue;
        }
        // A handful of characters at most: looked through in place (a
        // store checks every link of every record this way).
        if (c < 128 && extra.find(char(c)) != std::string_view::npos) {
            continue;
        }
        return false;
    }
    return true;
}

template <typename Char>
bool validIpLiteral(View<Char> inner)
{
    if (inner.empty()) {
        return false;
    }
    if (inner[0] == Char('v') || inner[0] == Char('V')) {
        // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
        const qsizetype dot = indexOf(inner, '.');
        if (dot < 2) {
            return false;
        }
        for (qsizetype i = 1; i < dot; ++i) {
            if (!isHex(unit(inner[std::size_t(i)]))) {
                return false;
            }
        }
        const View<Char> rest = from(inner, std::size_t(dot + 1));
        if (rest.empty()) {
            return false;
        }
        for (const Char ch : rest) {
            const char16_t c = unit(ch);
            if (!(isUnreserved(c) || isSubDelim(c) || c == u':')) {
                return false;
            }
        }
        return true;
    }
    int colons = 0;
    for (const Char ch : inner) {
        const char16_t c = unit(ch);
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
    if (!std::all_of(ascii.begin(), ascii.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::nullopt;
    }
    // The bytes are split as they stand, by the same grammar parse() splits
    // a string by: a store reads two links per record.
    if (!splitText(std::string_view(ascii.data(), std::size_t(ascii.size())))) {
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
    return splitText(std::u16string_view(reinterpret_cast<const char16_t*>(whole.data()), std::size_t(whole.size())));
}

template <typename Char>
std::optional<Url::Parts> Url::splitText(std::basic_string_view<Char> whole)
{
    Parts url;
    View<Char> rest(whole);
    const auto partOf = [&whole](View<Char> view) {
        return Part{qint32(view.data() - whole.data()), qint32(view.size())};
    };

    // Fragment and query first: they end at the end of the text.
    if (const qsizetype hash = indexOf(rest, '#'); hash >= 0) {
        const View<Char> fragment = from(rest, std::size_t(hash + 1));
        if (!validPart(fragment, ":@/?")) {
            return std::nullopt;
        }
        url.fragment = partOf(fragment);
        rest = rest.substr(0, std::size_t(hash));
    }
    if (const qsizetype question = indexOf(rest, '?'); question >= 0) {
        const View<Char> query = from(rest, std::size_t(question + 1));
        if (!validPart(query, ":@/?")) {
            return std::nullopt;
        }
        url.query = partOf(query);
        rest = rest.substr(0, std::size_t(question));
    }

    // Scheme: letters first, then letters, digits, "+", "-", "."; ends at the first ":".
    const qsizetype colon = indexOf(rest, ':');
    const qsizetype slash = indexOf(rest, '/');
    if (colon > 0 && (slash < 0 || colon < slash)) {
        const View<Char> scheme = rest.substr(0, std::size_t(colon));
        if (!isAlpha(unit(scheme[0]))) {
            return std::nullopt;
        }
        for (const Char ch : scheme) {
            const char16_t c = unit(ch);
            if (!(isAlpha(c) || isDigit(c) || c == u'+' || c == u'-' || c == u'.')) {
                return std::nullopt;
            }
        }
        url.scheme = partOf(scheme);
        rest = from(rest, std::size_t(colon + 1));
    } else if (colon == 0) {
        return std::nullopt;
    }

    if (rest.size() >= 2 && rest[0] == Char('/') && rest[1] == Char('/')) {
        url.hasAuthority = true;
        rest = from(rest, 2);
        qsizetype end = indexOf(rest, '/');
        if (end < 0) {
            end = qsizetype(rest.size());
        }
        View<Char> authority = rest.substr(0, std::size_t(end));
        rest = from(rest, std::size_t(end));
        if (const qsizetype at = lastIndexOf(authority, '@'); at >= 0) {
            if (!validPart(authority.substr(0, std::size_t(at)), ":")) {
                return std::nullopt;
            }
            authority = from(authority, std::size_t(at + 1));
        }
        View<Char> host = authority;
        if (!authority.empty() && authority[0] == Char('[')) {
            const qsizetype close = indexOf(authority, ']');
            if (close < 0 || !validIpLiteral(authority.substr(1, std::size_t(close - 1)))) {
                return std::nullopt;
            }
            host = authority.substr(0, std::size_t(close + 1));
            const View<Char> after = from(authority, std::size_t(close + 1));
            if (!after.empty() && after[0] != Char(':')) {
                return std::nullopt;
            }
            authority = after;
        } else {
            const qsizetype portColon = indexOf(authority, ':');
            host = portColon >= 0 ? authority.substr(0, std::size_t(portColon)) : authority;
            if (!validPart(host, "")) {
                return std::nullopt;
            }
            authority = portColon >= 0 ? from(authority, std::size_t(portColon)) : View<Char>();
        }
        if (!authority.empty() && authority[0] == Char(':')) {
            const View<Char> port = from(authority, 1);
            // Digits only, at most 65535; leading zeros are allowed.
            int value = 0;
            for (const Char ch : port) {
                if (!isDigit(unit(ch))) {
                    return std::nullopt;
                }
                value = value * 10 + (unit(ch) - u'0');
                if (value > 65535) {
                    return std::nullopt;
                }
            }
            if (!port.empty()) {
                url.port = value;
            }
        }
        url.host = partOf(host);
    } else if (url.scheme.size == 0) {
        // A relative path's first segment may not hold a colon (it would read as a scheme).
        const qsizetype firstSlash = indexOf(rest, '/');
        const View<Char> first = firstSlash >= 0 ? rest.substr(0, std::size_t(firstSlash)) : rest;
        if (indexOf(first, ':') >= 0) {
            return std::nullopt;
        }
    }

    if (!validPart(rest, ":@/")) {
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

#pragma once

#include "core/base/compact_optional.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>
#include <string_view>

namespace tt {

// A URL that keeps its text exactly as given and is accepted only when that
// text is a URI reference under RFC 3986 (QUrl alone repairs too much).
// Equality compares the text.
class Url {
public:
    static std::optional<Url> parse(const QString& text);
    // What parse() makes of the same text given as its bytes, without a
    // string in between: a store decodes two links per record.
    static std::optional<Url> parseAscii(QByteArrayView ascii);

    // Every character of an accepted URL is ASCII, so the text is held one
    // byte a character: a store holds tens of thousands of URLs.
    QString text() const { return QString::fromLatin1(text_); }
    const QByteArray& ascii() const { return text_; }

    bool isAbsolute() const { return parts().scheme.size > 0; }
    // Lower-cased; empty when the text has no scheme.
    QString scheme() const { return part(&Parts::scheme).toLower(); }
    bool hasAuthority() const { return parts().hasAuthority; }
    // As written; empty when there is no authority or the host is empty.
    QString host() const { return part(&Parts::host); }
    std::optional<int> port() const
    {
        const qint32 port = parts().port;
        return port >= 0 ? std::optional<int>(port) : std::nullopt;
    }
    // As written, percent escapes kept.
    QString path() const { return part(&Parts::path); }
    std::optional<QString> query() const { return optionalPart(&Parts::query); }
    std::optional<QString> fragment() const { return optionalPart(&Parts::fragment); }

    // A text that opens with "file:" has that scheme, whatever follows.
    bool isFileUrl() const { return text_.size() >= 5 && qstrnicmp(text_.constData(), "file:", 5) == 0; }
    // The path with percent escapes decoded (a file URL's file-system path).
    QString decodedPath() const;

    QUrl toQUrl() const { return QUrl(text(), QUrl::StrictMode); }

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

private:
    friend struct EmptyState<Url>;

    // A part of the text by position; -1: absent.
    struct Part {
        qint32 start = -1;
        qint32 size = 0;
    };
    // Where the parts stand. Worked out again when asked, not kept: the
    // parts are read rarely, and kept they would triple a URL's size.
    struct Parts {
        Part scheme;
        Part host;
        Part path;
        Part query;
        Part fragment;
        qint32 port = -1;
        bool hasAuthority = false;
    };

    explicit Url(QByteArray text) : text_(std::move(text)) {}

    static std::optional<Parts> split(QStringView text);
    // The grammar, over UTF-16 text or ASCII bytes alike.
    template <typename Char>
    static std::optional<Parts> splitText(std::basic_string_view<Char> text);
    Parts parts() const;
    QString part(Part Parts::*which) const;
    std::optional<QString> optionalPart(Part Parts::*which) const;

    QByteArray text_;
};

// No URL is accepted with an empty text.
template <>
struct EmptyState<Url> {
    static Url empty() { return Url(QByteArray()); }
    static bool isEmpty(const Url& url) { return url.text_.isEmpty(); }
};

// A URL that may be absent, in the room of the URL alone.
using OptionalUrl = CompactOptional<Url>;

// Whether a host is the domain itself or a name under it, compared by whole
// labels without case: "acme.slack.com" is under "slack.com", "evilslack.com"
// is not. One trailing dot (a fully qualified name) is ignored.
bool hostIsWithinDomain(QStringView host, QStringView domain);

} // namespace tt

#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace tt {

// A URL that keeps its text exactly as given and is accepted only when that
// text is a URI reference under RFC 3986 (QUrl alone repairs too much).
// Equality compares the text.
class Url {
public:
    static std::optional<Url> parse(const QString& text);

    const QString& text() const { return text_; }

    bool isAbsolute() const { return scheme_.size > 0; }
    // Lower-cased; empty when the text has no scheme.
    QString scheme() const { return part(scheme_).toString().toLower(); }
    bool hasAuthority() const { return hasAuthority_; }
    // As written; empty when there is no authority or the host is empty.
    QString host() const { return part(host_).toString(); }
    std::optional<int> port() const { return port_ >= 0 ? std::optional<int>(port_) : std::nullopt; }
    // As written, percent escapes kept.
    QString path() const { return part(path_).toString(); }
    std::optional<QString> query() const { return optionalPart(query_); }
    std::optional<QString> fragment() const { return optionalPart(fragment_); }

    bool isFileUrl() const { return part(scheme_).compare(QLatin1String("file"), Qt::CaseInsensitive) == 0; }
    // The path with percent escapes decoded (a file URL's file-system path).
    QString decodedPath() const;

    QUrl toQUrl() const { return QUrl(text_, QUrl::StrictMode); }

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

private:
    // A part of the text by position: a store may hold tens of thousands of
    // URLs, and the parts as strings of their own would triple their size.
    struct Part {
        qint32 start = -1; // -1: absent
        qint32 size = 0;
    };

    Url() = default;

    QStringView part(Part p) const { return p.start < 0 ? QStringView() : QStringView(text_).mid(p.start, p.size); }
    std::optional<QString> optionalPart(Part p) const
    {
        return p.start < 0 ? std::nullopt : std::optional<QString>(part(p).toString());
    }

    QString text_;
    Part scheme_;
    Part host_;
    Part path_;
    Part query_;
    Part fragment_;
    qint32 port_ = -1;
    bool hasAuthority_ = false;
};

// Whether a host is the domain itself or a name under it, compared by whole
// labels without case: "acme.slack.com" is under "slack.com", "evilslack.com"
// is not. One trailing dot (a fully qualified name) is ignored.
bool hostIsWithinDomain(QStringView host, QStringView domain);

} // namespace tt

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

    bool isAbsolute() const { return !scheme_.isEmpty(); }
    // Lower-cased; empty when the text has no scheme.
    QString scheme() const { return scheme_; }
    bool hasAuthority() const { return hasAuthority_; }
    // As written; empty when there is no authority or the host is empty.
    QString host() const { return host_; }
    std::optional<int> port() const { return port_; }
    // As written, percent escapes kept.
    QString path() const { return path_; }
    std::optional<QString> query() const { return query_; }
    std::optional<QString> fragment() const { return fragment_; }

    bool isFileUrl() const { return scheme_ == QLatin1String("file"); }
    // The path with percent escapes decoded (a file URL's file-system path).
    QString decodedPath() const;

    QUrl toQUrl() const { return QUrl(text_, QUrl::StrictMode); }

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

private:
    Url() = default;

    QString text_;
    QString scheme_;
    bool hasAuthority_ = false;
    QString host_;
    std::optional<int> port_;
    QString path_;
    std::optional<QString> query_;
    std::optional<QString> fragment_;
};

// Whether a host is the domain itself or a name under it, compared by whole
// labels without case: "acme.slack.com" is under "slack.com", "evilslack.com"
// is not. One trailing dot (a fully qualified name) is ignored.
bool hostIsWithinDomain(QStringView host, QStringView domain);

} // namespace tt

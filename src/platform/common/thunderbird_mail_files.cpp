/*
 * Finds the Message-ID of a message in a local mailbox by looking up its key in the summary file
 * beside that mailbox. The address is checked first and yields the mailbox path and the numeric
 * key; the summary is then read whole and parsed in one forward pass. The parsing methods share a
 * single read position, and column names and values must be defined by a dictionary before a row
 * refers to them. A foreign address, a summary that cannot be opened or a missing row gives an
 * empty optional.
 */
#include "platform/common/thunderbird_mail_files.h"

#include <QFile>
#include <QHash>
#include <QUrl>
#include <QUrlQuery>

#include <cstring>

#include <map>

namespace tt::platform {

namespace {

// A summary larger than this is not read (a folder of a million messages
// has one of some hundreds of megabytes).
constexpr qint64 kLargestSummary = 256LL * 1024 * 1024;

const QByteArray kMessageScope = QByteArrayLiteral("ns:msg:db:row:scope:msgs:all");

// Just enough of Mork, the summary's format, to read a message's cells:
// dictionaries of column names and of values, rows (alone or in tables,
// changed again by later groups) and their cells.
class MorkReader {
public:
    explicit MorkReader(const QByteArray& text) : text_(text) {}

    // The cells of every message row, by row id (upper-case hexadecimal).
    std::map<QByteArray, QHash<QByteArray, QByteArray>> messageRows()
    {
        // Each branch moves the position on by at least one character, so the loop ends on
        // malformed text too. The opening character is consumed here, except for "@", which
        // group() consumes itself.
        while (skipSpace()) {
            const char c = text_[at_];
            if (c == '<') {
                ++at_;
                dictionary();
            } else if (c == '[') {
                ++at_;
                row({});
            } else if (c == '{') {
                ++at_;
                table();
            } else if (c == '@') {
                group();
            } else {
                ++at_;
            }
        }
        // The rows are moved out, so a reader serves one call only.
        return std::move(rows_);
    }

private:
    bool atEnd() const { return at_ >= text_.size(); }

    // Passes over white space and comments; false at the end.
    bool skipSpace()
    {
        while (!atEnd()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++at_;
            } else if (c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '/') {
                while (!atEnd() && text_[at_] != '\n') {
                    ++at_;
                }
            } else {
                return true;
            }
        }
        return false;
    }

    // Reads up to one of the stop characters and leaves it unread, so that the caller can branch
    // on it. A zero byte stops it too, because strchr also finds the terminator of `stops`.
    QByteArray token(const char* stops)
    {
        const qsizetype start = at_;
        while (!atEnd() && !std::strchr(stops, text_[at_])) {
            ++at_;
        }
        return text_.mid(start, at_ - start).trimmed();
    }

    // A literal value up to its closing parenthesis (left unread).
    QByteArray value()
    {
        QByteArray out;
        while (!atEnd() && text_[at_] != ')') {
            const char c = text_[at_++];
            // A backslash keeps the next character as it is, so "\)" does not end the value;
            // before a line break it joins the two lines.
            if (c == '\\' && !atEnd()) {
                const char next = text_[at_++];
                if (next == '\r' && !atEnd() && text_[at_] == '\n') {
                    ++at_;
                } else if (next != '\n' && next != '\r') {
                    out += next;
                }
            } else if (c == '$' && at_ + 1 < text_.size()) {
                // "$" and two hexadecimal digits stand for one byte: "$C3$A9" gives the two UTF-8
                // bytes of "é". Without valid digits the "$" is kept as text.
                bool ok = false;
                const int byte = text_.mid(at_, 2).toInt(&ok, 16);
                if (ok) {
                    out += char(byte);
                    at_ += 2;
                } else {
                    out += c;
                }
            } else if (c != '\n' && c != '\r') {
                out += c;
            }
        }
        return out;
    }

    void skipPast(char close)
    {
        while (!atEnd() && text_[at_] != close) {
            ++at_;
        }
        if (!atEnd()) {
            ++at_;
        }
    }

    void dictionary()
    {
        // Starts as false for each dictionary, so entries are values unless the dictionary says
        // otherwise.
        bool columns = false;
        while (skipSpace()) {
            const char c = text_[at_++];
            if (c == '>') {
                return;
            }
            if (c == '<') {
                // "<(a=c)>": what follows names columns.
                const qsizetype start = at_;
                skipPast('>');
                columns = text_.mid(start, at_ - start).contains("a=c");
            } else if (c == '(') {
                // Identifiers are stored in upper case, as each lookup converts its own: "(8a=x)"
                // is found by "^8A".
                const QByteArray id = token("=)").toUpper();
                if (!atEnd() && text_[at_] == '=') {
                    ++at_;
                }
                const QByteArray text = value();
                skipPast(')');
                (columns ? columns_ : values_).insert(id, text);
            }
        }
    }

    QByteArray scopeName(const QByteArray& scope) const
    {
        // An unknown reference gives an empty name, which never equals the message scope, so such
        // rows are not collected.
        return scope.startsWith('^') ? columns_.value(scope.mid(1).toUpper()) : scope;
    }

    void row(const QByteArray& tableScope)
    {
        skipSpace();
        bool cut = false;
        if (!atEnd() && text_[at_] == '-') {
            cut = true;
            ++at_;
        }
        const QByteArray id = token(":([] \t\r\n").toUpper();
        QByteArray scope = tableScope;
        if (!atEnd() && text_[at_] == ':') {
            ++at_;
            scope = scopeName(token("([] \t\r\n"));
        }
        // Stays null for rows of other scopes: they are still parsed up to their closing bracket,
        // to keep the position right, but nothing is stored.
        QHash<QByteArray, QByteArray>* cells = nullptr;
        if (scope == kMessageScope && !id.isEmpty()) {
            cells = &rows_[id];
            // A row marked "-" replaces what earlier groups gave it. Without the mark its cells
            // are merged, a later cell overwriting only the same column.
            if (cut) {
                cells->clear();
            }
        }
        while (skipSpace()) {
            const char c = text_[at_++];
            if (c == ']') {
                return;
            }
            if (c == '[') {
                skipPast(']');
            } else if (c == '(') {
                // In "(^81^92)" the first token is empty, the column is entry 81 of the column
                // names and the text is entry 92 of the values. In "(^81=abc)" the text is the
                // literal "abc".
                QByteArray column = token("=^)");
                if (column.isEmpty() && !atEnd() && text_[at_] == '^') {
                    ++at_;
                    column = columns_.value(token("=^)").toUpper());
                } else if (column.startsWith('^')) {
                    column = columns_.value(column.mid(1).toUpper());
                }
                QByteArray text;
                if (!atEnd() && text_[at_] == '=') {
                    ++at_;
                    text = value();
                } else if (!atEnd() && text_[at_] == '^') {
                    ++at_;
                    text = values_.value(token(")").toUpper());
                }
                skipPast(')');
                if (cells && !column.isEmpty()) {
                    cells->insert(column, text);
                }
            }
        }
    }

    void table()
    {
        // The table's own id is read only to get past it; its scope is handed to the rows that
        // name none.
        token(":{}[( \t\r\n");
        QByteArray scope;
        if (!atEnd() && text_[at_] == ':') {
            ++at_;
            scope = scopeName(token("{}[( \t\r\n"));
        }
        while (skipSpace()) {
            const char c = text_[at_++];
            if (c == '}') {
                return;
            }
            if (c == '{') {
                skipPast('}');
            } else if (c == '[') {
                row(scope);
            }
        }
    }

    // A group's start "@$${N{@" or end "@$$}N}@" (or "@$$}~~}@", an
    // abandoned group, whose few changes are read all the same).
    void group()
    {
        ++at_;
        // Only the markers are skipped, and the group's content is read as ordinary text. For
        // "@$${1{@" both braces must be passed here, or the main loop would take them for tables.
        if (text_.mid(at_, 3) == "$${") {
            skipPast('{');
            skipPast('{');
            skipPast('@');
        } else if (text_.mid(at_, 3) == "$$}") {
            skipPast('}');
            skipPast('}');
            skipPast('@');
        }
    }

    // Held by reference: the summary's text must outlive the reader.
    const QByteArray& text_;
    qsizetype at_ = 0;
    QHash<QByteArray, QByteArray> columns_;
    QHash<QByteArray, QByteArray> values_;
    std::map<QByteArray, QHash<QByteArray, QByteArray>> rows_;
};

} // namespace

std::optional<QString> ThunderbirdMailFiles::identifierInSummary(const QByteArray& summary, quint64 key)
{
    auto rows = MorkReader(summary).messageRows();
    // Row ids are upper-case hexadecimal without leading zeros, so key 26 is looked up as "1A".
    const auto found = rows.find(QByteArray::number(key, 16).toUpper());
    if (found == rows.end()) {
        return std::nullopt;
    }
    const QString identifier = QString::fromUtf8(found->second.value(QByteArrayLiteral("message-id"))).trimmed();
    if (identifier.isEmpty()) {
        return std::nullopt;
    }
    return identifier;
}

std::optional<QString> ThunderbirdMailFiles::messageIdentifier(const QString& messageAddress) const
{
    const QUrl address(messageAddress, QUrl::StrictMode);
    if (!address.isValid() || address.scheme() != QLatin1String("mailbox") || !address.host().isEmpty()) {
        return std::nullopt;
    }
    // Decoded because it is used as a file name: "%20" in the address becomes a space.
    const QString mailbox = address.path(QUrl::FullyDecoded);
    bool isKey = false;
    const quint64 key = QUrlQuery(address).queryItemValue(QStringLiteral("number")).toULongLong(&isKey);
    if (!isKey || mailbox.isEmpty() || !mailbox.startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    QFile summary(mailbox + QStringLiteral(".msf"));
    // The size is checked before anything is loaded into memory.
    if (!summary.open(QIODevice::ReadOnly) || summary.size() > kLargestSummary) {
        return std::nullopt;
    }
    return identifierInSummary(summary.readAll(), key);
}

} // namespace tt::platform

#pragma once

#include "core/json/json.h"
#include "core/text/utf8_text.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace tt {

// A record's Notion page ID, used as std::optional<QString> is: absent, or
// the text it was given, read back exactly as written. Nearly every linked
// record holds the ID in one of Notion's own forms (32 lower-case
// hexadecimal digits, bare or in 8-4-4-4-12 groups); those are kept as their
// 16 bytes in the record instead of as a text of their own, since an
// account holds thousands of linked records. Any other text is kept as it
// is.
class OptionalNotionPageID {
public:
    OptionalNotionPageID() = default;
    // NOLINTBEGIN(google-explicit-constructor): stands where std::optional<QString> did.
    OptionalNotionPageID(std::nullopt_t) {}
    OptionalNotionPageID(const QString& text);
    OptionalNotionPageID(const Utf8Text& text);
    OptionalNotionPageID(const std::optional<QString>& text);
    OptionalNotionPageID(const std::optional<Utf8Text>& text);
    operator std::optional<QString>() const;
    // NOLINTEND(google-explicit-constructor)

    bool has_value() const { return !std::holds_alternative<std::monostate>(value_); }
    explicit operator bool() const { return has_value(); }
    void reset() { value_ = std::monostate{}; }

    // The text; empty when absent.
    QString operator*() const;

    // The text's UTF-8 bytes; empty when absent.
    QByteArray utf8() const;

    friend bool operator==(const OptionalNotionPageID&, const OptionalNotionPageID&) = default;
    friend bool operator==(const OptionalNotionPageID& a, const QString& b) { return a == OptionalNotionPageID(b); }
    friend bool operator==(const OptionalNotionPageID& a, const std::optional<QString>& b)
    {
        return a == OptionalNotionPageID(b);
    }
    friend bool operator==(const OptionalNotionPageID& a, std::nullopt_t) { return !a.has_value(); }

private:
    // The two forms differ in their text, so they are told apart.
    struct Bare {
        QUuid digits;
        bool operator==(const Bare&) const = default;
    };
    struct Grouped {
        QUuid digits;
        bool operator==(const Grouped&) const = default;
    };

    std::variant<std::monostate, Bare, Grouped, Utf8Text> value_;
};

namespace json {
// Written as its text; a record leaves an absent ID out.
template <>
struct Codec<OptionalNotionPageID> {
    static QJsonValue encode(const OptionalNotionPageID& v, const Context&) { return *v; }
    static void write(Emitter& out, const OptionalNotionPageID& v)
    {
        const QByteArray text = v.utf8();
        out.utf8String(std::string_view(text.constData(), std::size_t(text.size())));
    }
};
} // namespace json

} // namespace tt

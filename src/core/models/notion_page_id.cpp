#include "core/models/notion_page_id.h"

#include <algorithm>
#include <optional>

namespace tt {

OptionalNotionPageID::OptionalNotionPageID(const QString& text) : OptionalNotionPageID(Utf8Text(text)) {}

namespace {

// The UUID that `digits` (32 lower-case hexadecimal digits) write, or none
// when any byte is not such a digit: only the form that writes back to the
// very same text.
std::optional<QUuid> fromLowerHex(const char* digits)
{
    quint64 half[2] = {0, 0};
    for (int i = 0; i < 32; ++i) {
        const char c = digits[i];
        quint64 value;
        if (c >= '0' && c <= '9') {
            value = quint64(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value = quint64(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        half[i / 16] = (half[i / 16] << 4) | value;
    }
    const quint64 high = half[0];
    const quint64 low = half[1];
    return QUuid(uint(high >> 32), ushort(high >> 16), ushort(high), uchar(low >> 56), uchar(low >> 48),
                 uchar(low >> 40), uchar(low >> 32), uchar(low >> 24), uchar(low >> 16), uchar(low >> 8), uchar(low));
}

} // namespace

OptionalNotionPageID::OptionalNotionPageID(const Utf8Text& text)
{
    // A form is taken only when writing the digits back gives the very same
    // text: upper-case digits, braces or stray characters stay a text.
    const QByteArray& bytes = text.utf8();
    if (bytes.size() == 32) {
        if (const auto digits = fromLowerHex(bytes.constData())) {
            value_ = Bare{*digits};
            return;
        }
    } else if (bytes.size() == 36) {
        const char* t = bytes.constData();
        if (t[8] == '-' && t[13] == '-' && t[18] == '-' && t[23] == '-') {
            char packed[32];
            std::copy(t, t + 8, packed);
            std::copy(t + 9, t + 13, packed + 8);
            std::copy(t + 14, t + 18, packed + 12);
            std::copy(t + 19, t + 23, packed + 16);
            std::copy(t + 24, t + 36, packed + 20);
            if (const auto digits = fromLowerHex(packed)) {
                value_ = Grouped{*digits};
                return;
            }
        }
    }
    value_ = text;
}

OptionalNotionPageID::OptionalNotionPageID(const std::optional<QString>& text)
{
    if (text)
        *this = OptionalNotionPageID(*text);
}

OptionalNotionPageID::OptionalNotionPageID(const std::optional<Utf8Text>& text)
{
    if (text)
        *this = OptionalNotionPageID(*text);
}

OptionalNotionPageID::operator std::optional<QString>() const
{
    if (!has_value())
        return std::nullopt;
    return **this;
}

QString OptionalNotionPageID::operator*() const
{
    if (const auto* text = std::get_if<Utf8Text>(&value_))
        return text->toString();
    return QString::fromLatin1(utf8());
}

QByteArray OptionalNotionPageID::utf8() const
{
    if (const auto* bare = std::get_if<Bare>(&value_))
        return bare->digits.toByteArray(QUuid::Id128);
    if (const auto* grouped = std::get_if<Grouped>(&value_))
        return grouped->digits.toByteArray(QUuid::WithoutBraces);
    if (const auto* text = std::get_if<Utf8Text>(&value_))
        return text->utf8();
    return {};
}

} // namespace tt

/*
 * Sorts a page ID into one of the compact forms or plain text when it is constructed, and rebuilds
 * the same text on reading. The constructor from Utf8Text makes the choice, and the other text
 * constructors lead to it.
 */
#include "core/models/notion_page_id.h"

#include "core/text/uuid.h"

namespace tt {

OptionalNotionPageID::OptionalNotionPageID(const QString& text) : OptionalNotionPageID(Utf8Text(text)) {}

OptionalNotionPageID::OptionalNotionPageID(const Utf8Text& text)
{
    // A form is taken only when writing the digits back gives the very same
    // text: upper-case digits, braces or stray characters stay a text.
    const QByteArray& bytes = text.utf8();
    // The length picks the form to try: 16 bytes make 32 digits, and four hyphens bring the
    // grouped form to 36.
    if (bytes.size() == 32) {
        if (const auto digits = uuidFromHexDigits(bytes.constData(), HexDigits::lowerCase)) {
            value_ = Bare{*digits};
            return;
        }
    } else if (bytes.size() == 36) {
        if (const auto digits = uuidFromGroupedHex(bytes.constData(), HexDigits::lowerCase)) {
            value_ = Grouped{*digits};
            return;
        }
    }
    // An empty text lands here as well, so it counts as a value and differs from an absent ID.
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
    // Digits and hyphens are ASCII, so Latin-1 decoding is exact.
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

#include "core/models/notion_page_id.h"

#include <stdexcept>

namespace tt {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// Where the groups of the 8-4-4-4-12 form end, as places in its text.
constexpr std::array<std::size_t, 4> kDashes{8, 13, 18, 23};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Upper-case digits are another text and are kept as one.
    return -1;
}

bool isDash(std::size_t place)
{
    for (std::size_t dash : kDashes) {
        if (dash == place)
            return true;
    }
    return false;
}

// The 32 digits of `text`, read with dashes where `grouped` puts them;
// nothing when the text is not exactly that form.
using Digits = std::array<unsigned char, 16>;

bool readDigits(std::string_view text, bool grouped, Digits& digits)
{
    if (text.size() != (grouped ? 36U : 32U))
        return false;
    std::size_t digit = 0;
    for (std::size_t place = 0; place < text.size(); ++place) {
        if (grouped && isDash(place)) {
            if (text[place] != '-')
                return false;
            continue;
        }
        const int value = hexValue(text[place]);
        if (value < 0)
            return false;
        if (digit % 2 == 0)
            digits[digit / 2] = static_cast<unsigned char>(value << 4);
        else
            digits[digit / 2] = static_cast<unsigned char>(digits[digit / 2] | value);
        ++digit;
    }
    return true;
}

std::string_view writeDigits(const Digits& digits, bool grouped, std::array<char, 36>& buffer)
{
    std::size_t place = 0;
    for (std::size_t digit = 0; digit < 32; ++digit) {
        if (grouped && isDash(place))
            buffer[place++] = '-';
        const unsigned char byte = digits[digit / 2];
        buffer[place++] = kHexDigits[digit % 2 == 0 ? byte >> 4 : byte & 0x0f];
    }
    return {buffer.data(), place};
}

} // namespace

OptionalNotionPageID::OptionalNotionPageID(const QString& text) : OptionalNotionPageID(Utf8Text(text)) {}

OptionalNotionPageID::OptionalNotionPageID(const Utf8Text& text)
{
    const std::string_view utf8(text.utf8().constData(), std::size_t(text.utf8().size()));
    Digits digits{};
    if (readDigits(utf8, false, digits))
        value_ = Bare{digits};
    else if (readDigits(utf8, true, digits))
        value_ = Grouped{digits};
    else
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
    std::array<char, 36> buffer{};
    const std::string_view text = utf8(buffer);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString OptionalNotionPageID::value() const
{
    if (!has_value())
        throw std::bad_optional_access();
    return **this;
}

std::string_view OptionalNotionPageID::utf8(std::array<char, 36>& buffer) const
{
    if (const auto* bare = std::get_if<Bare>(&value_))
        return writeDigits(bare->digits, false, buffer);
    if (const auto* grouped = std::get_if<Grouped>(&value_))
        return writeDigits(grouped->digits, true, buffer);
    if (const auto* text = std::get_if<Utf8Text>(&value_))
        return {text->utf8().constData(), std::size_t(text->utf8().size())};
    return {};
}

} // namespace tt

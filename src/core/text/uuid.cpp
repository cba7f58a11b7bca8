/*
 * Converts between QUuid and its 8-4-4-4-12 text, in both directions. Writing takes a UUID apart
 * into bytes in text order and looks up two digits for each one. Reading from bytes goes through a
 * 256-entry value table and a table of digit positions, so that plain and grouped text share one
 * loop. Reading from a QStringView checks the form first and leaves the conversion to Qt. A
 * reading that fails gives no value, which is distinct from a null UUID.
 */
#include "core/text/uuid.h"

#include <array>

namespace tt {

namespace {

// Written straight into a text of its final size: a large account formats
// its record IDs by the ten thousand (library rows, agent look-ups).
QString formatted(const QUuid& id, const char16_t* digits)
{
    // The first three fields are integers, so shifting takes their high byte first whatever the
    // machine's byte order; data4 already holds bytes in text order.
    const unsigned char bytes[16] = {
        static_cast<unsigned char>(id.data1 >> 24), static_cast<unsigned char>(id.data1 >> 16),
        static_cast<unsigned char>(id.data1 >> 8),  static_cast<unsigned char>(id.data1),
        static_cast<unsigned char>(id.data2 >> 8),  static_cast<unsigned char>(id.data2),
        static_cast<unsigned char>(id.data3 >> 8),  static_cast<unsigned char>(id.data3),
        id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]};
    // 32 digits and 4 hyphens make 36 characters. The memory starts uninitialised, so the loop has
    // to write each of them.
    QString text(36, Qt::Uninitialized);
    char16_t* w = reinterpret_cast<char16_t*>(text.data());
    for (int i = 0; i < 16; ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, which puts them at text positions 8, 13, 18 and
        // 23.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *w++ = u'-';
        *w++ = digits[bytes[i] >> 4];
        *w++ = digits[bytes[i] & 0x0F];
    }
    return text;
}

// Each byte's value as a hexadecimal digit, or 0xFF: a digit's entry has no
// bit above the fourth, so one test over all of them finds any byte that is
// none.
constexpr std::array<unsigned char, 256> digitValues(HexDigits taken)
{
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9') {
            table[std::size_t(c)] = static_cast<unsigned char>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            table[std::size_t(c)] = static_cast<unsigned char>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F' && taken == HexDigits::eitherCase) {
            table[std::size_t(c)] = static_cast<unsigned char>(c - 'A' + 10);
        } else {
            table[std::size_t(c)] = 0xFF;
        }
    }
    return table;
}

constexpr auto kEitherCase = digitValues(HexDigits::eitherCase);
constexpr auto kLowerCase = digitValues(HexDigits::lowerCase);

// Where the 32 digits stand in each form.
constexpr int kPlainAt[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                              16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
// Positions 8, 13, 18 and 23 are left out, so a caller has to check the hyphens itself.
constexpr int kGroupedAt[32] = {0,  1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 12, 14, 15, 16, 17,
                                19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};

std::optional<QUuid> fromDigits(const char* text, const int (&at)[32], HexDigits taken)
{
    const auto& values = taken == HexDigits::lowerCase ? kLowerCase : kEitherCase;
    quint64 high = 0;
    quint64 low = 0;
    unsigned bad = 0;
    // Both halves advance together: digit i goes into `high` and digit i + 16 into `low`.
    for (int i = 0; i < 16; ++i) {
        const unsigned h = values[static_cast<unsigned char>(text[at[i]])];
        const unsigned l = values[static_cast<unsigned char>(text[at[i + 16]])];
        // Valid digits keep the union within four bits (9 | 6 is 0xF), while a single 0xFF lifts
        // it past 0xF. The halves are then spoilt, but they are dropped.
        bad |= h | l;
        high = (high << 4) | h;
        low = (low << 4) | l;
    }
    if (bad > 0xF) {
        return std::nullopt;
    }
    // The narrowing casts cut off the higher bits, so ushort(high >> 16) is the second group
    // alone.
    return QUuid(uint(high >> 32), ushort(high >> 16), ushort(high), uchar(low >> 56), uchar(low >> 48),
                 uchar(low >> 40), uchar(low >> 32), uchar(low >> 24), uchar(low >> 16), uchar(low >> 8), uchar(low));
}

} // namespace

std::optional<QUuid> uuidFromHexDigits(const char* digits, HexDigits taken)
{
    return fromDigits(digits, kPlainAt, taken);
}

std::optional<QUuid> uuidFromGroupedHex(const char* text, HexDigits taken)
{
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return std::nullopt;
    }
    return fromDigits(text, kGroupedAt, taken);
}

QString uuidText(const QUuid& id)
{
    return formatted(id, u"0123456789ABCDEF");
}

QString uuidTextLower(const QUuid& id)
{
    return formatted(id, u"0123456789abcdef");
}

std::optional<QUuid> parseUuid(QStringView text)
{
    // The length comes first because the loop below indexes 36 characters without asking again.
    if (text.size() != 36) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        const bool hyphenPlace = (i == 8 || i == 13 || i == 18 || i == 23);
        if (hyphenPlace) {
            if (c != u'-') {
                return std::nullopt;
            }
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    // Text of zeros gives an optional that holds a null QUuid, not an empty optional.
    return QUuid::fromString(text);
}

} // namespace tt

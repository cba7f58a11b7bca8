#include "core/text/uuid.h"

namespace tt {

namespace {

// Written straight into a text of its final size: a large account formats
// its record IDs by the ten thousand (library rows, agent look-ups).
QString formatted(const QUuid& id, const char16_t* digits)
{
    const unsigned char bytes[16] = {
        static_cast<unsigned char>(id.data1 >> 24), static_cast<unsigned char>(id.data1 >> 16),
        static_cast<unsigned char>(id.data1 >> 8),  static_cast<unsigned char>(id.data1),
        static_cast<unsigned char>(id.data2 >> 8),  static_cast<unsigned char>(id.data2),
        static_cast<unsigned char>(id.data3 >> 8),  static_cast<unsigned char>(id.data3),
        id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]};
    QString text(36, Qt::Uninitialized);
    char16_t* w = reinterpret_cast<char16_t*>(text.data());
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *w++ = u'-';
        *w++ = digits[bytes[i] >> 4];
        *w++ = digits[bytes[i] & 0x0F];
    }
    return text;
}

} // namespace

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
    return QUuid::fromString(text);
}

} // namespace tt

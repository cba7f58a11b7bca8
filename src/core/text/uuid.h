#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace tt {

// Upper-case 8-4-4-4-12 text, the form every file and wire format writes.
QString uuidText(const QUuid& id);

// Lower-case 8-4-4-4-12 text (folder names).
QString uuidTextLower(const QUuid& id);

// Exactly 8-4-4-4-12 hexadecimal digits, either case; no braces, no URN
// prefix, no surrounding space. Anything else gives no value.
std::optional<QUuid> parseUuid(QStringView text);

// Which hexadecimal digits a reading from bytes takes: either case, or
// lower case only (a form kept only when it writes back the same text).
enum class HexDigits { eitherCase, lowerCase };

// The UUID that 32 hexadecimal digits at `digits` write, or none when a byte
// is not such a digit. Reads exactly 32 bytes.
std::optional<QUuid> uuidFromHexDigits(const char* digits, HexDigits taken);

// The same, of 8-4-4-4-12 text at `text` (exactly 36 bytes read): straight
// from its bytes, as parseUuid() judges the same text when either case is
// taken.
std::optional<QUuid> uuidFromGroupedHex(const char* text, HexDigits taken);

} // namespace tt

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

} // namespace tt

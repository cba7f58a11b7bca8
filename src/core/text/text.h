#pragma once

#include "core/text/utf8_text.h"

#include <QString>
#include <QStringList>

namespace tt::text {

// Removes Unicode white space and line breaks at both ends; nothing inside.
QString trimmed(const QString& text);

// Removes only white space that is not a line break (Unicode space
// separators and the tab) at both ends.
QString trimmedSpaces(const QString& text);

// True for white space and line-break code points (separators, U+0009..U+000D, U+0085).
bool isWhitespaceOrNewline(char32_t c);

// User-perceived characters (extended grapheme clusters).
qsizetype characterCount(const QString& text);

// The first `count` user-perceived characters; never splits a cluster.
QString prefixCharacters(const QString& text, qsizetype count);

// Splits into user-perceived characters.
QStringList characters(const QString& text);

// Locale-independent Unicode lower-casing.
QString lowercased(const QString& text);

// Equality after canonical composition (NFC): "é" precomposed equals "e" + U+0301.
bool canonicallyEqual(const QString& a, const QString& b);
// The same for texts held as UTF-8, converted only where one of them is
// beyond ASCII.
bool canonicallyEqual(const Utf8Text& a, const Utf8Text& b);

} // namespace tt::text

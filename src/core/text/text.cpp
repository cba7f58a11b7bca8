#include "core/text/text.h"

#include <QTextBoundaryFinder>

namespace tt::text {

bool isWhitespaceOrNewline(char32_t c)
{
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) {
        return true;
    }
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

namespace {

bool isSpaceOnly(char32_t c)
{
    return c == 0x09 || QChar::category(c) == QChar::Separator_Space;
}

template <typename Pred>
QString trimBy(const QString& text, Pred pred)
{
    // All white space lies in the Basic Multilingual Plane, so testing UTF-16
    // units is exact; a surrogate is never white space.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && pred(text.at(begin).unicode())) {
        ++begin;
    }
    while (end > begin && pred(text.at(end - 1).unicode())) {
        --end;
    }
    if (begin == 0 && end == text.size()) {
        return text;
    }
    return text.mid(begin, end - begin);
}

} // namespace

QString trimmed(const QString& text)
{
    return trimBy(text, isWhitespaceOrNewline);
}

QString trimmedSpaces(const QString& text)
{
    return trimBy(text, isSpaceOnly);
}

QStringList characters(const QString& text)
{
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype pos = finder.position();
        if (pos > start) {
            result.append(text.mid(start, pos - start));
        }
        start = pos;
    }
    return result;
}

qsizetype characterCount(const QString& text)
{
    qsizetype count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        if (finder.position() > start) {
            ++count;
        }
        start = finder.position();
    }
    return count;
}

QString prefixCharacters(const QString& text, qsizetype count)
{
    if (count <= 0) {
        return {};
    }
    if (text.size() <= count) {
        return text; // every character is at least one UTF-16 unit
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype pos = finder.position();
        if (pos > start) {
            ++seen;
            if (seen == count) {
                return text.left(pos);
            }
        }
        start = pos;
    }
    return text;
}

namespace {

// Unicode's Case_Ignorable: marks, format characters, modifier letters and
// symbols, and the apostrophes and stops that may sit inside a word.
bool isCaseIgnorable(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
        return true;
    default:
        break;
    }
    switch (c) {
    case 0x0027: case 0x002E: case 0x003A: case 0x00B7: case 0x0387: case 0x055F: case 0x05F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55:
    case 0xFF07: case 0xFF0E: case 0xFF1A:
        return true;
    default:
        return false;
    }
}

bool isCased(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
        return true;
    default:
        return false;
    }
}

// Whether the first code point that is not case-ignorable, met walking from
// the UTF-16 position `pos` backwards or forwards, is a cased letter.
bool casedLetterBefore(const QString& text, qsizetype pos)
{
    while (pos > 0) {
        char32_t c = text.at(--pos).unicode();
        if (QChar::isLowSurrogate(c) && pos > 0 && text.at(pos - 1).isHighSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(pos - 1), text.at(pos));
            --pos;
        }
        if (!isCaseIgnorable(c)) {
            return isCased(c);
        }
    }
    return false;
}

bool casedLetterAfter(const QString& text, qsizetype pos)
{
    while (pos < text.size()) {
        char32_t c = text.at(pos++).unicode();
        if (QChar::isHighSurrogate(c) && pos < text.size() && text.at(pos).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(pos - 1), text.at(pos));
            ++pos;
        }
        if (!isCaseIgnorable(c)) {
            return isCased(c);
        }
    }
    return false;
}

} // namespace

QString lowercased(const QString& text)
{
    constexpr char16_t capitalSigma = 0x03A3;
    qsizetype sigma = text.indexOf(QChar(capitalSigma));
    if (sigma < 0) {
        return text.toLower();
    }
    // A capital sigma that ends a word lower-cases to the final form: the one
    // context rule of Unicode's default lower-casing, which
    // QString::toLower() does not apply.
    QString result;
    qsizetype segmentStart = 0;
    while (sigma >= 0) {
        result += text.mid(segmentStart, sigma - segmentStart).toLower();
        const bool final = casedLetterBefore(text, sigma) && !casedLetterAfter(text, sigma + 1);
        result += QChar(final ? char16_t(0x03C2) : char16_t(0x03C3));
        segmentStart = sigma + 1;
        sigma = text.indexOf(QChar(capitalSigma), segmentStart);
    }
    result += text.mid(segmentStart).toLower();
    return result;
}

bool canonicallyEqual(const QString& a, const QString& b)
{
    if (a == b) {
        return true;
    }
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool canonicallyEqual(const Utf8Text& a, const Utf8Text& b)
{
    if (a == b) {
        return true;
    }
    // ASCII is its own composed form: different bytes are different texts.
    if (a.isAscii() && b.isAscii()) {
        return false;
    }
    return canonicallyEqual(a.toString(), b.toString());
}

} // namespace tt::text

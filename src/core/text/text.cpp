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

// Whether the first non-ignorable code point met walking from `pos` in
// `step` direction is a cased letter.
bool casedLetterAround(const QList<uint>& points, qsizetype pos, qsizetype step)
{
    for (qsizetype i = pos + step; i >= 0 && i < points.size(); i += step) {
        if (isCaseIgnorable(points[i])) {
            continue;
        }
        return isCased(points[i]);
    }
    return false;
}

} // namespace

QString lowercased(const QString& text)
{
    constexpr char16_t capitalSigma = 0x03A3;
    if (!text.contains(QChar(capitalSigma))) {
        return text.toLower();
    }
    // A capital sigma that ends a word lower-cases to the final form (the
    // one context rule of Unicode's default lower-casing, which
    // QString::toLower() does not apply).
    const QList<uint> points = text.toUcs4();
    QString result;
    qsizetype segmentStart = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (points[i] != capitalSigma) {
            continue;
        }
        result += QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData() + segmentStart),
                                    i - segmentStart)
                      .toLower();
        const bool final = casedLetterAround(points, i, -1) && !casedLetterAround(points, i, +1);
        result += QChar(final ? char16_t(0x03C2) : char16_t(0x03C3));
        segmentStart = i + 1;
    }
    result += QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData() + segmentStart),
                                points.size() - segmentStart)
                  .toLower();
    return result;
}

bool canonicallyEqual(const QString& a, const QString& b)
{
    if (a == b) {
        return true;
    }
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

} // namespace tt::text

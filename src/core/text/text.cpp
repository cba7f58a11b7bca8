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

QString lowercased(const QString& text)
{
    return text.toLower();
}

bool canonicallyEqual(const QString& a, const QString& b)
{
    if (a == b) {
        return true;
    }
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

} // namespace tt::text
